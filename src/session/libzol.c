/* libzol.so is made of the session library and the layers below it; this
   file only gives the shared library a translation unit of its own. */
