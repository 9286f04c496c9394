# The files the desktop reads outside the window (the menu entry, the AppStream metainfo, the
# polkit action) carry their own translations: msgfmt merges every language of po/ into a copy of
# the English source, as Name[de]= lines or xml:lang elements.
#
#   vantelio_merge_translations(<target> DESKTOP <keys> TEMPLATE <in> OUTPUT <out>)
#   vantelio_merge_translations(<target> XML <rule> TEMPLATE <in> OUTPUT <out>)
#
# <keys>: the desktop entry's keys to translate ("Name;Comment"); <rule>: the name of gettext's
# locating rule for the XML file's kind ("MetaInfo", "polkit policy"), whose ITS rules say which
# elements are texts. <target> makes <out> in the default build.
find_program(MSGFMT_EXECUTABLE msgfmt REQUIRED)

# The languages of po/LINGUAS, each from its po/<lang>.po. msgfmt reads the list from the folder
# it is given, so the folder is one of this build tree's own, naming only what po/ holds.
set(VANTELIO_PO_DIR ${PROJECT_SOURCE_DIR}/po)
set(_merge_po_dir ${PROJECT_BINARY_DIR}/merge-translations)
set(_merge_linguas "")
if(EXISTS ${VANTELIO_PO_DIR}/LINGUAS)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VANTELIO_PO_DIR}/LINGUAS)
  file(STRINGS ${VANTELIO_PO_DIR}/LINGUAS _linguas REGEX "^[^#]")
  foreach(lang IN LISTS _linguas)
    string(STRIP "${lang}" lang)
    if(lang AND EXISTS ${VANTELIO_PO_DIR}/${lang}.po)
      list(APPEND _merge_linguas ${lang})
    endif()
  endforeach()
endif()
file(MAKE_DIRECTORY ${_merge_po_dir})
list(JOIN _merge_linguas "\n" _linguas_text)
file(CONFIGURE OUTPUT ${_merge_po_dir}/LINGUAS CONTENT "${_linguas_text}\n")
set(_merge_po_files "")
foreach(lang IN LISTS _merge_linguas)
  file(CREATE_LINK ${VANTELIO_PO_DIR}/${lang}.po ${_merge_po_dir}/${lang}.po SYMBOLIC)
  list(APPEND _merge_po_files ${VANTELIO_PO_DIR}/${lang}.po)
endforeach()

function(vantelio_merge_translations target mode what)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "TEMPLATE;OUTPUT" "")
  if(mode STREQUAL "DESKTOP")
    set(kind --desktop)
    foreach(key IN LISTS what)
      list(APPEND kind --keyword=${key})
    endforeach()
  else()
    set(kind --xml -L "${what}")
  endif()
  get_filename_component(out_dir ${arg_OUTPUT} DIRECTORY)
  file(MAKE_DIRECTORY ${out_dir})
  add_custom_command(
    OUTPUT ${arg_OUTPUT}
    COMMAND ${MSGFMT_EXECUTABLE} ${kind} --template=${arg_TEMPLATE} -d ${_merge_po_dir}
            -o ${arg_OUTPUT}
    DEPENDS ${arg_TEMPLATE} ${_merge_po_files} ${_merge_po_dir}/LINGUAS
    COMMENT "Merging the translations into ${arg_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${arg_OUTPUT})
endfunction()
