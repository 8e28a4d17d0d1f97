# Holds the code to the module map, the table under the "Module map" heading of MAP_FILE
# (docs/contributing.md in this tree): fails when
# a file under src/ includes a header of a module it may not use, or when a module's
# CMakeLists.txt links a library of such a module (target_link_libraries, and the LIBS of
# lirk_add_tests). A new module needs a row in that table before it builds.
#
#   cmake -DSOURCE_DIR=<directory that holds src/> -DMAP_FILE=<the map's file>
#         -P check_module_map.cmake
#
# Includes of anything that is not a module under src/ (system headers, the test fixtures)
# and links of libraries that no module defines (third-party, test support) are not judged.

cmake_minimum_required(VERSION 3.22)

if(NOT SOURCE_DIR OR NOT MAP_FILE)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<dir> -DMAP_FILE=<file> -P check_module_map.cmake")
endif()
set(src ${SOURCE_DIR}/src)

# The map: each row is "| `module` | may use | never uses |". "May use" names modules among
# other words; a parenthesis is a remark; "any module" is every module.
file(STRINGS ${MAP_FILE} readme REGEX "^(#|\\| `)")
set(in_map FALSE)
set(mapped "")
foreach(line IN LISTS readme)
  if(line MATCHES "^#")
    if(line MATCHES "^#+ Module map")
      set(in_map TRUE)
    else()
      set(in_map FALSE)
    endif()
  elseif(in_map AND line MATCHES "^\\| `([a-z_]+)` *\\|([^|]*)\\|")
    set(module ${CMAKE_MATCH_1})
    set(uses "${CMAKE_MATCH_2}")
    list(APPEND mapped ${module})
    string(REGEX REPLACE "\\([^)]*\\)" "" uses "${uses}")
    if(uses MATCHES "any module")
      set(may_use_${module} "*")
    else()
      string(REGEX MATCHALL "[a-z_]+" may_use_${module} "${uses}")
    endif()
  endif()
endforeach()
if(NOT mapped)
  message(FATAL_ERROR "${MAP_FILE} has no \"Module map\" table")
endif()

# The store, the search, the SQLite layer under both and the location code never log, so they
# never link the logger.
set(never_links_store lirk_log)
set(never_links_search lirk_log)
set(never_links_sqlite lirk_log)
set(never_links_location lirk_log)

file(GLOB modules LIST_DIRECTORIES true RELATIVE ${src} ${src}/*)
set(module_dirs "")
foreach(entry IN LISTS modules)
  if(IS_DIRECTORY ${src}/${entry})
    list(APPEND module_dirs ${entry})
  endif()
endforeach()

# Whether `module` may use `used`; a module may always use itself.
function(check_use module used what)
  if(used STREQUAL module OR "*" IN_LIST may_use_${module})
    return()
  endif()
  if(NOT used IN_LIST may_use_${module})
    string(APPEND violations "${what}\n")
    set(violations "${violations}" PARENT_SCOPE)
  endif()
endfunction()

set(violations "")

# Includes.
foreach(module IN LISTS module_dirs)
  if(NOT DEFINED may_use_${module})
    string(APPEND violations "src/${module}: no row for this module in the module map\n")
    continue()
  endif()
  file(GLOB_RECURSE files RELATIVE ${src} ${src}/${module}/*.h ${src}/${module}/*.cc
       ${src}/${module}/*.in)
  list(SORT files)
  foreach(file IN LISTS files)
    file(STRINGS ${src}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
      string(REGEX REPLACE "/.*" "" used "${header}")
      if(used IN_LIST module_dirs)
        check_use(${module} ${used} "src/${file}: ${module} must not use ${used} (\"${header}\")")
      endif()
    endforeach()
  endforeach()
endforeach()

# Links. First which module defines each library, then what each module's CMakeLists.txt links.
foreach(module IN LISTS module_dirs)
  set(lists ${src}/${module}/CMakeLists.txt)
  if(EXISTS ${lists})
    file(READ ${lists} text)
    string(REGEX REPLACE "#[^\n]*" "" text "${text}")
    set(cmake_text_${module} "${text}")
    string(REGEX MATCHALL "add_(library|executable)\\([ \t\n]*[A-Za-z0-9_-]+" defined "${text}")
    foreach(definition IN LISTS defined)
      string(REGEX REPLACE ".*\\([ \t\n]*" "" target "${definition}")
      set(module_of_${target} ${module})
    endforeach()
  endif()
endforeach()
foreach(module IN LISTS module_dirs)
  if(NOT DEFINED may_use_${module} OR NOT DEFINED cmake_text_${module})
    continue()
  endif()
  # Every library named after a target in target_link_libraries(...) or after LIBS in
  # lirk_add_tests(...); keywords and third-party names are skipped below.
  string(REGEX MATCHALL "target_link_libraries\\([^)]*\\)" calls "${cmake_text_${module}}")
  string(REGEX MATCHALL "lirk_add_tests\\([^)]*\\)" tests "${cmake_text_${module}}")
  set(linked "")
  foreach(call IN LISTS calls)
    string(REGEX REPLACE "^target_link_libraries\\([ \t\n]*[A-Za-z0-9_-]+|\\)$" "" names "${call}")
    string(REGEX MATCHALL "[A-Za-z0-9_:-]+" names "${names}")
    list(APPEND linked ${names})
  endforeach()
  foreach(call IN LISTS tests)
    if(call MATCHES "[ \t\n]LIBS[ \t\n]([^)]*)\\)$")
      string(REGEX MATCHALL "[A-Za-z0-9_:-]+" names "${CMAKE_MATCH_1}")
      list(APPEND linked ${names})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES linked)
  foreach(library IN LISTS linked)
    if(library IN_LIST never_links_${module})
      string(APPEND violations
             "src/${module}/CMakeLists.txt: ${module} must never link ${library}\n")
    endif()
    if(DEFINED module_of_${library})
      set(used ${module_of_${library}})
      check_use(${module} ${used}
                "src/${module}/CMakeLists.txt: ${module} must not link ${library} (${used})")
    endif()
  endforeach()
endforeach()

if(violations)
  # Printed plainly first: a FATAL_ERROR message is re-wrapped, which splits the file names.
  message("${violations}")
  message(FATAL_ERROR "Module map broken: see the lines above.")
endif()
