# cmake -DSOURCE=skins -DSTAGE=stage -DDIST=dist/skins -P pack_skins.cmake
# STAGE holds the drawn pictures of each package (PACKAGE/img/*.png). The
# page files of SOURCE are copied beside them; Aqua_Ver0.4 becomes a ZIP
# archive, Night stays a folder.
foreach(var SOURCE STAGE DIST)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "pack_skins.cmake: ${var} is not set")
  endif()
endforeach()

file(COPY ${SOURCE}/ DESTINATION ${STAGE})
file(MAKE_DIRECTORY ${DIST})

# Members are stored with names relative to the package root ("img/x.png"),
# in a fixed order and with a fixed time, so the archive is reproducible.
file(GLOB_RECURSE members LIST_DIRECTORIES false RELATIVE ${STAGE}/Aqua_Ver0.4 ${STAGE}/Aqua_Ver0.4/*)
list(SORT members)
file(REMOVE ${DIST}/Aqua_Ver0.4.zip)
execute_process(
  COMMAND ${CMAKE_COMMAND} -DOUT=${DIST}/Aqua_Ver0.4.zip "-DMEMBERS=${members}" -P ${CMAKE_CURRENT_LIST_DIR}/zip_members.cmake
  WORKING_DIRECTORY ${STAGE}/Aqua_Ver0.4
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pack_skins.cmake: cannot create ${DIST}/Aqua_Ver0.4.zip")
endif()

file(REMOVE_RECURSE ${DIST}/Night)
file(COPY ${STAGE}/Night DESTINATION ${DIST})
