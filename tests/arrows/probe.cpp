// One header chosen by the build (ZOL_PROBE_HEADER), compiled with the
// include path and flags of one layer: it shows whether that layer may see
// the header at all.
#include ZOL_PROBE_HEADER
