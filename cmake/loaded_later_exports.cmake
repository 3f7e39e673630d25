# Writes the linker's dynamic list for a program that loads libcorvane_web or
# libcorvane_media itself: the symbols that the libraries leave undefined.
# The program exports those of them that it defines (the code of the layers'
# archives that the libraries use), and nothing else: the list holds only
# what one of the archives defines.
#
#   cmake -DNM=<nm> -DLIBRARIES=<lib>,<lib> -DARCHIVES=<archive>,<archive> -DOUTPUT=<file>
#         -P loaded_later_exports.cmake
string(REPLACE "," ";" libraries "${LIBRARIES}")
set(symbols "")
foreach(library IN LISTS libraries)
  execute_process(COMMAND "${NM}" -D --undefined-only "${library}"
    OUTPUT_VARIABLE listing RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} could not read ${library}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    # "                 U name"; versioned names ("name@Qt_6") come from
    # system libraries, never from the program.
    if(line MATCHES "^ *U ([^@ ]+)$")
      list(APPEND symbols "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES symbols)
string(REPLACE "," ";" archives "${ARCHIVES}")
set(defined "")
foreach(archive IN LISTS archives)
  execute_process(COMMAND "${NM}" --defined-only --format=just-symbols "${archive}"
    OUTPUT_VARIABLE listing ERROR_QUIET RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} could not read ${archive}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  list(APPEND defined ${lines})
endforeach()
string(JOIN ";" defined ";" ${defined} ";")
set(ours "")
foreach(symbol IN LISTS symbols)
  string(FIND "${defined}" ";${symbol};" at)
  if(NOT at EQUAL -1)
    list(APPEND ours "${symbol}")
  endif()
endforeach()
set(symbols ${ours})
list(SORT symbols)
set(text "{\n")
foreach(symbol IN LISTS symbols)
  string(APPEND text "  ${symbol};\n")
endforeach()
string(APPEND text "};\n")
file(WRITE "${OUTPUT}" "${text}")
