# Copies every file of SRC into DST unless DST already has a file of that name.
file(MAKE_DIRECTORY ${DST})
file(GLOB samples RELATIVE ${SRC} ${SRC}/*)
foreach(name ${samples})
  if(NOT EXISTS ${DST}/${name})
    file(COPY ${SRC}/${name} DESTINATION ${DST})
  endif()
endforeach()
