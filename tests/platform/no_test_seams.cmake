# Checks that what goes into the program folder carries no test seam: the
# shipped libvelk.so exports none of velk_test.h's calls (the fault query
# velk_fault_hit included), libvelk-image and the player ask for none of
# them, and the player has none of the engine's test points (play_test.h).
# cmake -DNM=nm -DVELK=libvelk.so -DIMAGE=libvelk-image.so -DPLAYER=orvo-player -P no_test_seams.cmake
foreach(var NM VELK IMAGE PLAYER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "no_test_seams: ${var} is not given")
  endif()
endforeach()

# Fails when the symbols nm lists of file (with the options in the list
# nm_options) hold one that matches seam; sure is a symbol the listing must
# show, so that an empty or stripped listing cannot pass.
function(no_seams file nm_options sure seam what)
  execute_process(COMMAND ${NM} ${nm_options} ${file} OUTPUT_VARIABLE symbols RESULT_VARIABLE r)
  if(NOT r EQUAL 0 OR NOT symbols MATCHES " T ${sure}\n")
    message(FATAL_ERROR "no_test_seams: ${NM} gives no ${sure} in ${file}; the listing is not what it seems")
  endif()
  string(REGEX MATCHALL "[^\n]*(${seam})[^\n]*\n" found "${symbols}")
  if(found)
    string(REPLACE ";" "" found "${found}")
    message(FATAL_ERROR "no_test_seams: ${file} has ${what}:\n${found}")
  endif()
endfunction()

set(velk_seams "velk_test_|file_test_|velk_fault_")
no_seams(${VELK} "-D" fb_open "${velk_seams}" "test seams")
no_seams(${IMAGE} "-D" image_create "${velk_seams}" "test seams")
no_seams(${PLAYER} "" main "${velk_seams}|play_test_|play_next" "test seams or the engine's test points")
message(STATUS "no_test_seams: none in ${VELK}, ${IMAGE} nor ${PLAYER}")
