# Stages one game's runtime folder: the program (a hard link, or a copy where links fail), the
# contract header in compiler/include/ and an assets/ folder. Runs whenever the program is
# built again: the linker writes a new file instead of rewriting the old one, so an earlier link
# would go stale.
# In: PROGRAM (the built program), HEADER (x86_abi.h), FOLDER (builds/<id>).
get_filename_component(name ${PROGRAM} NAME)
set(target ${FOLDER}/${name})
file(MAKE_DIRECTORY ${FOLDER}/compiler/include ${FOLDER}/assets)
file(REMOVE ${target}.staging)
file(CREATE_LINK ${PROGRAM} ${target}.staging RESULT linked)
if(linked EQUAL 0)
  file(RENAME ${target}.staging ${target})
  # Renaming a link over another name of the same file keeps both names.
  file(REMOVE ${target}.staging)
else()
  file(COPY_FILE ${PROGRAM} ${target})
endif()
file(COPY_FILE ${HEADER} ${FOLDER}/compiler/include/x86_abi.h ONLY_IF_DIFFERENT)
