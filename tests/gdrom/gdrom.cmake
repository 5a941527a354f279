# Disc images: fixtures are made at test time with genisoimage and sox, and
# listings and extractions compared with isoinfo.
vorda_test_tool(VORDA_GENISOIMAGE genisoimage)
vorda_test_tool(VORDA_ISOINFO isoinfo)
vorda_test_tool(VORDA_SOX sox)
foreach(tool GENISOIMAGE ISOINFO SOX)
  if(NOT VORDA_${tool})
    set(VORDA_${tool} "")
  endif()
endforeach()

# iso9660_memory follows the listing's peak memory with a replaced global operator new.
foreach(area disc sheet iso9660 iso9660_memory mod_disc fuzz)
  vorda_test(gdrom_${area}_test SOURCES gdrom/${area}_test.cpp DEPS vorda_gdrom)
  target_compile_definitions(gdrom_${area}_test PRIVATE
    GENISOIMAGE="${VORDA_GENISOIMAGE}" ISOINFO="${VORDA_ISOINFO}" SOX="${VORDA_SOX}")
endforeach()
