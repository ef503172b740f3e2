# Run at install time (cmake --install, with or without --prefix): writes the
# desktop entry with the installed program's absolute path in Exec, so that
# the menu entry and the zelk link handler start the program wherever it was
# installed, whether or not its folder is on PATH. DESTDIR is not part of the
# path: a staged install is started from the prefix.
# In: ZELK_ENTRY_TEMPLATE, ZELK_ENTRY_OUTPUT, ZELK_BINDIR, ZELK_DATADIR, and
# CMAKE_INSTALL_PREFIX as cmake --install sets it.
if(IS_ABSOLUTE "${ZELK_BINDIR}")
  set(program "${ZELK_BINDIR}/zelk_desktop")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${ZELK_BINDIR}/zelk_desktop")
endif()

# The desktop entry's quoting: an argument holding a reserved character is
# written in double quotes, with ", `, $ and \ escaped by a backslash inside
# them; every backslash is then doubled once more for the entry's string
# form, and a % becomes %% wherever it stands.
set(exec "${program}")
if(program MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`[]")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  set(exec "\"${exec}\"")
  string(REPLACE "\\" "\\\\" exec "${exec}")
endif()
string(REPLACE "%" "%%" exec "${exec}")

set(ZELK_EXEC "${exec}")
configure_file("${ZELK_ENTRY_TEMPLATE}" "${ZELK_ENTRY_OUTPUT}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${ZELK_DATADIR}/applications" TYPE FILE FILES "${ZELK_ENTRY_OUTPUT}")
