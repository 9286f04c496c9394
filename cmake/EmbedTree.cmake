# Embedding a folder into a program as a GResource bundle: the page (frontend/) and the shell
# tests' own page (tests/shell/). Needs PkgConfig::GTK3 (for GIO).
#
# vantelio_embed_tree(<target> <folder> <resource prefix> [STAMP <file>] [DEPENDS <file>...]
#                     [EXTRA <alias> <file>...])
# Compiles every file under <folder> (listed when the build runs, so generated trees with hashed
# names work) into an object library <target> whose GResource bundle registers itself when the
# program starts. STAMP: a file that changes whenever the folder's contents do. DEPENDS: the
# folder's files, when CMake knows them. EXTRA: more files by full resource path, each embedded
# only if it exists when CMake configures.
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)
set(VANTELIO_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/gresource-xml.cmake)
function(vantelio_embed_tree target dir prefix)
  cmake_parse_arguments(PARSE_ARGV 3 ARG "" "STAMP" "EXTRA;DEPENDS")
  set(xml ${CMAKE_CURRENT_BINARY_DIR}/${target}.gresource.xml)
  set(src ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.c)
  set(extra_deps)
  set(extra_arg)
  if(ARG_EXTRA)
    list(LENGTH ARG_EXTRA n)
    math(EXPR last "${n} - 1")
    foreach(i RANGE 1 ${last} 2)
      list(GET ARG_EXTRA ${i} f)
      if(EXISTS ${f})  # a missing extra is left out, not a build error
        list(APPEND extra_deps ${f})
      endif()
    endforeach()
    string(REPLACE ";" "|" extra_arg "${ARG_EXTRA}")
  endif()
  add_custom_command(
    OUTPUT ${src}
    COMMAND ${CMAKE_COMMAND} -DDIR=${dir} -DPREFIX=${prefix} -DOUT=${xml} "-DEXTRA=${extra_arg}"
            -P ${VANTELIO_EMBED_SCRIPT}
    COMMAND ${GLIB_COMPILE_RESOURCES} --generate-source --c-name ${target} --target=${src} ${xml}
    DEPENDS ${VANTELIO_EMBED_SCRIPT} ${ARG_STAMP} ${ARG_DEPENDS} ${extra_deps}
    COMMENT "Embedding ${dir} as ${prefix}"
    VERBATIM)
  add_library(${target} OBJECT ${src})
  target_link_libraries(${target} PRIVATE PkgConfig::GTK3)
endfunction()
