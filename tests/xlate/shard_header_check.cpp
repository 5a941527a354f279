// Every shard of a port parses what its header includes: none of the
// library's large headers may come with it.
#include "tools/translator/shard_support.hpp"

#if defined(__GLIBCXX__)
#if defined(_GLIBCXX_STRING) || defined(_GLIBCXX_VECTOR) || defined(_GLIBCXX_CMATH) || defined(_GLIBCXX_UTILITY) || \
    defined(_GLIBCXX_MAP) || defined(_GLIBCXX_SET) || defined(_GLIBCXX_MEMORY) || defined(_GLIBCXX_ALGORITHM) ||      \
    defined(_GLIBCXX_FUNCTIONAL) || defined(_GLIBCXX_STDEXCEPT) || defined(_GLIBCXX_IOSFWD) || defined(_GLIBCXX_ARRAY)
#error "the shard header pulls in a large library header"
#endif
#endif
