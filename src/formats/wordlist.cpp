// The built-in word list: 2,048 lower-case ASCII Latin words in ascending
// order, sixteen to a line. Its order is part of every phrase ever written
// down, so an entry must never be changed, moved or added.
#include <string_view>
#include <vector>

#include "crypto.h"
#include "seed.h"

namespace zol {

namespace {

// One text holds every word, separated by spaces and line breaks; wordlist() cuts it into views at
// run time rather than keeping a separate array of strings. The views point into this literal,
// which has static storage, so they stay valid for the whole run. Each word's position in the
// split result is its 11-bit index in a phrase, so the number, spelling and order of the words
// here decide what every phrase means.
constexpr std::string_view kWordText =
    "aberat abest abiit abire absens absit abstulit absumpta accepit accipere acerba aceto achates achilles acies acrius\n"
    "actae actio actum actvs acuto addat addere addito adductus ademit adeoque adeptus aderat adesse adeunt adfatur\n"
    "adfecit adgressus adhibita adhuc adice adiecit adiit adire aditus adloquitur admiratione admodum adorti adsiduo adspice adsunt\n"
    "aduersus adulescens adversus advorsum aedem aedis aeger aegre aegypto aemilio aeneas aeolus aeque aerario aeris aestus\n"
    "aetas aeternum aethera aevom afranius africam afuit agebat agens agere agesilaus aggere aggressus agitare agmen agmine\n"
    "agnos agnum agrariae agris agros agrum agunt ahenum aiebat aiunt albani albis album alcibiades alcumena alexandrini\n"
    "alias alibi alicui alieno aliis alios aliquid aliter aliud allatum alligato alpes alpium altaria alter altis\n"
    "altos altum alveo alvum amabo amanti amare amator ambages ambitu ambobus amens amicitia amissa amnem amnis\n"
    "amore amphitruo amplius amurca anceps ancipiti ancus angustias anienem animo annis annos annum antea anthr antiqua\n"
    "antonio antro anxius aperto apollo apparet appellati appius appropinquar aptus aquam aquis arbitror arboribus arbusta arcades\n"
    "arcem arcus ardens ardor ardua argentum argis argumentum argyr arida armati armeniam armis armorum arruns artes\n"
    "artibus artus aruis ascanius asiam asinius aspera aspice assidue astra athenis atque atris atrox atrum atticus\n"
    "attribuit attulit auctor audacia auderent audita auertit aufert auget augusti aulam auras aurea auris auroque aurum\n"
    "ausim ausos auspicio ausus autem auxilium avaritiam aversa avidi bacch barbaris bellum beneficium benigne bibat bibere\n"
    "bibulus biduum biennio binis binos blaesus blanda bonam bonis bonorum bonum boves bracchia brassicam breui brevi\n"
    "britanniae brundisium brutus brvto bubus cacumen cadat cadere cadit cadunt caeca caede caelo caeno caesar calce\n"
    "caligine callidum calor camilla campo candida canes canis capere capite capta caput carcere caret caritate carmina\n"
    "carthaginien carus casibus cassius castra casus catenas catonis causa cautum caveto cecidit cedat cedere cedit celare\n"
    "celeriter cenam censeo centum ceperant cepit ceres cernere certe ceruice cervice cessit cetera chrys cibaria cibos\n"
    "cibus cicero cingere circa citato cithara citius citra citus ciues ciuium cives civium clade clamore clara\n"
    "classe claudius clear clementiae cleom clientium clipeo coactus coctum codicillos coegit coepit coercuit coetu cogere cogit\n"
    "cognita cogunt cohibere cohortes coire collega colore comas comes comitia commoda complures conatus concilium condito confestim\n"
    "congressus coniunx conponito consules contra conuenere convenit coorta copiis coquito coram corde corfinium corinna cornu corona\n"
    "corpore corripuit cortice cotidie crassum cratibus creari crebro credo crescere creta crimen crines crudele cruenta cruore\n"
    "crura cubiculo cuidam cuique cuius culleum culpa cultu cumque cuncta cupam cupere cupido curae curet curia\n"
    "curru cursu curuli cuspide custos cyathum dabat dabit dabunt damna danaum danda danti daret datae datis\n"
    "datum debet debita debuit decem decius decora decretum decus dederit dedit deducit deesse defendere defixit defuit\n"
    "dehinc deiecit deinde delectus delicta demens demittito demonstravim demum denarios denique densa dentes denuo deorum deosque\n"
    "deponere deque descendere deserit desiderium desperatione detrimento detur deumque dextra dianae dicam dicere dicitur dicta dicunt\n"
    "diebus dierum difficile digitos dignum dilectus diligenter dimidium dirae dirum discrimine disiecta dispositis dissolui distantia diuersa\n"
    "diutius diuum diversa divinitus divom divus dixerat dixit docet doctus docui dolabella dolere dolia dolore dolus\n"
    "domesticis dominae domos domum donavit donec donis donum drusus duabus duarum dubium ducat duces ducis ductu\n"
    "ducum dudum dulci dumque dumtaxat duobus duodecim duorum duplex durare durior durum duxerat duxit dyrrachium eadem\n"
    "eamque eandem eaque earum easdem easque ecastor eccum ecquis edebat edepol edere edicto edidit editum edixit\n"
    "educit edunt eduxit effatus effecit efficit effuso egens egere egestas egomet egone egregium eidem eiecit eique\n"
    "eisdem eiusdem elementa elephanti eloquar eminus emptor ennius ensem ensis eodem eoque eorum eosdem eosque ephesum\n"
    "epistula epulis eques equites equos equum erant erepta eripuit errat error erunt eruptione esset estis estne\n"
    "etenim etiam etruria euadere euclio euenit eumque eundem euntem evclio evenit evocat exacta exarsit excepit excidio\n"
    "excute exegit exemplum exercitus exiguum exilium eximito exire existimabat exitium exortum expers expleri exponere exsilium exsolvere\n"
    "exspectare exstat exsulatum extat extemplo extollere extra extulit fabius fabula facere facito facta facultas faenum fallit\n"
    "falso famam fames familiae fandi fannius fanum farinae fasces fastigio fateor fatis fatur fauces fauor fausto\n"
    "favor fecerat fecit fefellit felix femina femur ferarum ferebat ferit ferme ferox ferre fertur ferunt fessum\n"
    "festis fetialis fetus fiant ficos ficta fidem fidibus fiducia fiebat fient fieri figura filium finem fingere\n"
    "finis firmare fiunt flagitium flamma flebilis fletu flexit flores fluctus fluere flumen foedus foliis fomenta fontes\n"
    "foras foret foris forma fornacem forsitan forte forum fossas fracta fragor frangere fratris fraude fremitu frequens\n"
    "freta frigus fronte fructum fruges frumentum frustra fudit fuerat fugam fugere fugit fuisse fulgor fulmina fumus\n"
    "functum funditus funera fungi funus furens furit furor furtim fusis fusos futurum gabios gaium galeam gallos\n"
    "gaudio geminos gemmis genas genere genitor gentis genus gerantur gerere gerit germanicum geruntur gessit gesta gigni\n"
    "gladio globo gloria gnato gotarzes gradus graeca gramine grande gratiam grauis gravis grege gremio gressum gurgite\n"
    "habet habita habuit hactenus haeret haesit hannibal harena harum hasce hasta haterius haudquaquam hausit hector herba\n"
    "hercle heredem heros hiberum hiemem hilum hisce hispania histriones hodie hominum honesta honores horam hordeum horis\n"
    "horrida hortatur horum hospes hostium huius humana humili humum iacet iactura iaculo iamne iamque ianiculum ianua\n"
    "ibant ibidem ibique ictibus ictus identidem ideoque idibus idoneum idque igitur ignarus ignem ignis ignominia iisdem\n"
    "iisque ilerdam iliacis ilico illam illis illos illum illyrico imago imber imbribus imitari immane immensa imminet\n"
    "immortales impar imperium impia imposuit impune inane incautum incertum incipit inclusum incolumi increpans incusat index indito\n"
    "industria inermes inesse infamiae infelix infinita infra infundito ingens ingressus iniecta iniit inimicis iniquo inire initio\n"
    "iniuria inlatam inlustris inmortalis inopia inponito inpune inquit inrita insequitur insidiis instituit insuper intactum inter intima\n"
    "intra intus inuenio inuidia invenit invidia iocum iouem iouis iovem iovis ipsam ipsis ipsos ipsum irarum\n"
    "irasci iratus isdem isque istaec istic istoc istuc italiam itaque iterum itidem itinere ituros iubae iubet\n"
    "iudex iudicium iugera iugis iugum iulia iumenta iuncta iungit iunonis iunxit iuppiter iurandum iurgia iuris iussit\n"
    "iusta iuturna iuuat iuuenem iuvat iuvenes iuvit iuxta labitur labore labra lacedaemonii lacrimis lacte lacum laedere\n"
    "laelius laesa laeta laeua laevam lanae languescere lapidem largitione lassus latam latere latinis latos latus laudibus\n"
    "lavinium lecto ledae legatos leges legiones legum leniter lentulus leones lepidum lepore letum leues leuis leves\n"
    "levis libane liber libido librum libyae licet lictoribus licuit ligna limen limina lingua liquor litora litteris\n"
    "litus livia locat locis locorum locum longe loqui lubet lucem lucida lucos lucretius luctu lucum ludere\n"
    "ludis ludos lumen lumina lunae lupus lusit lustrum macedoniam macte maecenas maestum magis magna maiestatis maior\n"
    "maius malam malis mallet malorum malum mandata manet manibus manlius mansit manus marcellus maris marmore maronis\n"
    "marte massiliam mater matris matura maxime maxume mearum mecum medio melius melle membra memento memini memmi\n"
    "memoria menses mentem meorum meque mercedem merito meruit messalina mettius metus mezentius mihique miles militum mille\n"
    "minas minime minor minus mirari miris miror mirum miscere miser misit missi mithridaten mittit mixta mnesilochus\n"
    "modestia modis modos modum moenia molem moliri mollia momento monet monitu montibus monumentum morae morbo mores\n"
    "moribus moror morte morum motibus motus moueri mouit moveri movit mucrone mulcet mulier multa mundi munera\n"
    "munitiones munus muris murmure muros murum musti mutare mutua myrto nactus namque nando narcissus naribus narrare\n"
    "nasci natam nationes natos natura naues nauibus nautis naves navibus necdum necessest necis necne nefas negat\n"
    "neget negotium neminem nemora nempe nemus nepotem neque neronem nervis nescio nigro nihil nilum nimium nobis\n"
    "nocet nocte nolle noluit nomen nomine nondum nonne noscere nostris notas notis notos notus nouam nouem\n"
    "nouissimum nouos nouum novae novem novis novos novum nubes nubila nudus nugas nulla numae numero numina\n"
    "nummos numquam nunciam nunquam nuntio nuper nuptias nurus nusquam nutrix nymphae obiecta obiit obire oblata oblinito\n"
    "obscura obsecro obsidione obtinuit obuius obviam occasionem occidit occurrere oceani ocior ocius octavius octingenti octoginta oculos\n"
    "oderit odiis odisse odium odorem officium oleam oleum olympo omina omissa omnes omnia onera opera opibus\n"
    "opinor oportet opperiri oppidum opportunitat oppressi oppugnatione optare optime optume opulentissim opust orant orare oratione orbem\n"
    "orbis ordine oricum orientis origine orion oriri oritur oriundi ornamenta orsus ortae ortum oscula ossibus ostendit\n"
    "ostia ostro otium pabula pacem pacis pacto paene palam pallas palmis paludes panem panis pansa papirius\n"
    "parat parce parentes pariter parte parum parva pascit passim pastores pater patitur patres patuit paucis paulo\n"
    "pauor pauper pavore peccare pecora pectore pecunia pedes pedibus pedum pelago pelli penates pendent penes penitus\n"
    "pennis peperit peragit percussit perdere pereunt perfecta perge periculo permisit perniciem perpetuo perque persequi pertinere peruenit\n"
    "pervenit pessimi pestis petat petere petit petreius petunt pharnaces philosophiae phoebus piaculo pietas pilam pilis pinus\n"
    "pisces placet plagis plane plautus plebis plena plerumque plures pocula poena poetae pollicitus pomerium pompeius pondere\n"
    "ponere ponito ponte ponunt poppaeae populi porco porro portas poscit positis posse postquam posuit potest potius\n"
    "potuit praeterea precibus premit pressa pretium priami pridem primum principis prior prisci prius privata probe procul\n"
    "prodit proelio profectus progressus prohibere proinde proles promissa prope prorsus prospera protinus prouincia provinciae proxima prudentiam\n"
    "pubes publica pudet pudicitiae pudor puellae pueri pugnae pulchra pulsi puluere pulvis puncto punicum puppis puram\n"
    "purgato purpureus purum putant putet quacumque quadraginta quaeque qualis quamquam quantum quapropter quaque quare quasi quattuor\n"
    "quavis queat quemquam quendam queruntur questus queunt quibus quicquam quidem quies quinque quippe quique quiritium quisque\n"
    "quoad quocumque quodam quomodo quoniam quoque quorum quosdam quotiens quovis rabiem radamistus radices ramis ramos rapere\n"
    "rapit raptim rarum rates ratione ratus rebus recepit recipere recte reddere redeunt rediit reduxit refert refici\n"
    "refugit regem regis regnum regum relata reliquit remedium remisit remotis remum rentur reorum reparare repente repperit\n"
    "reprehendere repulsa requies rerum resistere responsum resque restituit retinere retro rettulit reverti revocare rhenum rhodani ridet\n"
    "ripam ripis risus robore robur rogas rogitas romani romulus rostris rotis rudem rudis ruere rufus ruina\n"
    "rumor rupes rursus rustica rutuli ruunt sabinis sacerdotes sacra saecla saepe saeua saevitiam sagaci sagitta saguntinis\n"
    "salis saltus salutem salvos samnitium sancta sanguine sanum sanxit sapientem sarcinis sardiniam satis saturnia saucius sauream\n"
    "saxis saxum scaevola scalas scelus sceptra sciat scientia scilicet scimus scindit scipio scire scito scripsit scuta\n"
    "secreto secum sedato sedem seditionem sedulo segestes segnius sella semel semina semper senatus senex senis sensus\n"
    "sententia seorsum separatim septem sepultura sequi serito sermone seruus servos sestertium sexaginta sexto sexus sibique sicca\n"
    "siciliam sicut sidera sidus sient signa silanum silentio silius siluis silvis simili simplicitate simul sineret singulos\n"
    "sinistro sinus siquid sistere sitim situm socerum socios sodalis solam solet solis sollemne solos solum solvit\n"
    "somno sonitu sonum sopor soror sorsum sorte sosia sparsa spatium speciem speluncam sperare spicula spiritus spolia\n"
    "sponte stabant stagna stant staph stare statim stercus stetit stimulabat stipendia stirpe strenue stricto strob studio\n"
    "stulte stupri suadet suaque suarum suavis subegit subito sublatis subsidium succedere sucum suetonius suffragium sulcos sulla\n"
    "sumere sumito summa sumpta sumus suorum super supplicium supra surgit sursum suscipere suspicione sustinere syria syrtis\n"
    "tabellas tabula tacitus tactus taedio taetra talem talia tamen tamquam tanaquil tandem tangere tantum tarchon tardius\n"
    "tarquinius tartara tatio tauri taxat tecta tecum tegit tegmine telis tellus telorum telum temere tempore tendit\n"
    "tenet tentoria tenuit tenvia teque tergo terminos terque terra tertia testes teucros thalamis theatro thessalia tiberio\n"
    "tibia tigna timet timor titulo togae tolerare tollere toris tormentis toros totam totiens totum trabes tracta\n"
    "traditur tragoedia trahere traiecit transire traxit trebiam trecenti trepidatione tribus triclinio triduum triginta tristis trium troes\n"
    "troiae truces tuentur tueri tulerunt tulit tullus tumultu tunica tuorum tuque turba turmas turnus turpe turris\n"
    "tuscis tutam tutelam tutius tutum tydides tyranni tyrii tyrrhenum ualet ualida uallum ualuit uaria uates ubicumque\n"
    "ubique uelato uelit uellet uelut uenerunt uenit uentum uerba uersus uertice uerum ueste ueteres uetus uicem\n"
    "uicit uictor uideri uidit uiginti uinci uires uirgo uiribus uiros uirtus uirum uisum uitam uitium uiuere\n"
    "uixdum ullam ullis ullum ulteriorem ultima ultor ultra umbra umeris umida umorem umquam unaque undas undique\n"
    "unetvicesima unguito unicum unius universi unoque unquam uobis uocat uocem uolans uolnere uoltu uoluit uotis urbanis\n"
    "urbem urbis urget usque usurpare utatur utcumque utebatur uterque uticam utile utimur utinam utique utito utque\n"
    "utraque utrimque utroque utrumque uulnere uultus uxorem vacca vacuum vagari valde valerius validis vallum valuit vapore\n"
    "variis varro varum vasis vasto vates vatum vbiorum vehementer vehiculo veientes velim vellet velut venas veneris\n"
    "venit venti venus veram verba vereor vergili veris versibus vertit verum vestigia veteres vetus vexillo viarum\n"
    "vicem vicit victoria videtur vidit viginti villam vincere vindemiam vinea vinum violenta vires virgo viribus viros\n"
    "virtute virum visam viscera visum vitae vitem vitiis vivere vivit vivos vixdum vmbros vobis vocant voces\n"
    "vocibus volare voles volgo volnere volsci voltis voluptas vorsum vosque votis votum vtinam vulgus vulnera vultu\n";

}  // namespace

// Every call after the first returns the same vector at once; its entries are views into
// kWordText, not copies, so nothing is allocated per word.
const std::vector<std::string_view>& wordlist() {
    // Split once, on first use; a function-local static is initialised
    // exactly once even when several threads get here together.
    static const std::vector<std::string_view> list = [] {
        // The lambda runs once, while list is initialised, and reaches fatal below before any
        // caller gets a list of the wrong size.
        std::vector<std::string_view> out;
        // Reserved for the expected count, so a list of the right size is filled without growing.
        out.reserve(2048);
        // rest is the part of the text not yet cut; each pass removes one word and the separator
        // after it.
        std::string_view rest = kWordText;
        while (!rest.empty()) {
            // end is the length of the next word, 0 when rest starts with a separator, or npos
            // when no separator follows.
            const std::size_t end = rest.find_first_of(" \n");
            // A zero-length piece, from a leading separator or two separators in a row, is
            // skipped, so stray blanks never become empty words. With end at npos, substr takes
            // the rest of the text, keeping a last word with no line break after it.
            if (end != 0) out.push_back(rest.substr(0, end));
            // Once no separator is left nothing follows; without this break, end + 1 would wrap to
            // 0, remove_prefix would take nothing and the loop would never end.
            if (end == std::string_view::npos) break;
            // Drops the word and its one separator. Trace "ab cd\n": end 2 gives "ab" and leaves
            // "cd\n"; end 2 gives "cd" and leaves an empty rest, which ends the loop.
            rest.remove_prefix(end + 1);
        }
        // entropy_to_words indexes up to 2047, so a word lost or added in the text stops the
        // process at the first lookup instead of shifting or overrunning indices; only the count
        // is checked here, not the order.
        if (out.size() != 2048) fatal("Latin wordlist must be 2048 words");
        // Returned by value into the static; the views still point into kWordText, not into the
        // lambda.
        return out;
    }();
    // A reference to the static, valid until the program ends.
    return list;
}

}  // namespace zol
