# Fails when a file under src/ includes a header of a module it may not use. The map below is
# the one in the README's Layout section; a new module needs a line here before it builds.
#
#   cmake -DSOURCE_DIR=<directory that holds src/> -P check_includes.cmake
#
# Includes of anything that is not a module under src/ (system headers, the test fixtures)
# are not judged.

cmake_minimum_required(VERSION 3.22)

# Each module and the modules it may use besides itself; "*" is every module.
set(may_use_base "")
set(may_use_dto base)
set(may_use_location base)
set(may_use_args base)
set(may_use_summarize base)
set(may_use_store base dto summarize)
set(may_use_health base store)
set(may_use_mcp base)
set(may_use_server base args dto health location mcp store summarize)
set(may_use_main "*")

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<dir> -P check_includes.cmake")
endif()
set(src ${SOURCE_DIR}/src)

file(GLOB modules LIST_DIRECTORIES true RELATIVE ${src} ${src}/*)
set(module_dirs "")
foreach(entry IN LISTS modules)
  if(IS_DIRECTORY ${src}/${entry})
    list(APPEND module_dirs ${entry})
  endif()
endforeach()

set(violations "")
foreach(module IN LISTS module_dirs)
  if(NOT DEFINED may_use_${module})
    string(APPEND violations "src/${module}: no rule for this module; add it to the map\n")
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
      if(used STREQUAL module OR NOT used IN_LIST module_dirs OR "*" IN_LIST may_use_${module})
        continue()
      endif()
      if(NOT used IN_LIST may_use_${module})
        string(APPEND violations "src/${file}: ${module} must not use ${used} (\"${header}\")\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  # Printed plainly first: a FATAL_ERROR message is re-wrapped, which splits the file names.
  message("${violations}")
  message(FATAL_ERROR "Forbidden includes found: see the lines above.")
endif()
