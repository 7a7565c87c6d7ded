# Shared by the layering checks: the quoted includes of a source file that name a folder.
# For every line `#include "<prefix><folder>/..."` of ROOT/<file>, <out_lines> gets the line and
# <out_folders> the folder, at the same place in both lists.
function(included_folders file prefix out_lines out_folders)
  file(STRINGS ${ROOT}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"${prefix}[^\"/]+/")
  set(folders "")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"${prefix}([^\"/]+)/.*$" "\\1" folder
           "${line}")
    list(APPEND folders "${folder}")
  endforeach()
  set(${out_lines} "${lines}" PARENT_SCOPE)
  set(${out_folders} "${folders}" PARENT_SCOPE)
endfunction()
