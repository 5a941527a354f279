# Writes OUT, a header defining VORDA_RELEASE_SHA1 as the SHA-1 of IN; the
# file is rewritten only when the digest changed.
file(SHA1 ${IN} digest)
set(text "#define VORDA_RELEASE_SHA1 \"${digest}\"\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${OUT}.tmp "${text}")
file(RENAME ${OUT}.tmp ${OUT})
