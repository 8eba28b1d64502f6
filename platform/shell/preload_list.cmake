# cmake -DMODULE=<path> -P preload_list.cmake
#
# Writes <path>.preload: the shared libraries the module needs, one soname a line,
# the deepest first, for the shell to load one at a time before the module itself.
# Only a head start: without ldd the list is empty and the module loads all at once.
execute_process(COMMAND ldd ${MODULE} OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
if(failed)
  message(WARNING "ldd ${MODULE} failed; its libraries will load with it")
  set(listing "")
endif()
# ldd lists breadth first; read backwards, a library mostly comes after its own needs.
string(REGEX MATCHALL "[^\t\n ]+ => /" lines "${listing}")
set(names)
foreach(line IN LISTS lines)
  string(REGEX REPLACE " => /$" "" name "${line}")
  list(PREPEND names ${name})
endforeach()
list(JOIN names "\n" text)
file(WRITE ${MODULE}.preload "${text}\n")
