# Run by `cmake --install`: writes the desktop entry with Exec naming the installed program by
# its full path, which only the install knows (--prefix), so that a desktop launches this
# program whatever PATH it has. Expects REELSMITH_ENTRY (the entry's source), REELSMITH_BINDIR,
# REELSMITH_DATADIR (relative to the prefix, or absolute) and REELSMITH_STAGING (a folder of
# the build for the written entry).
foreach(dir BINDIR DATADIR)
  if(IS_ABSOLUTE "${REELSMITH_${dir}}")
    set(${dir} "${REELSMITH_${dir}}")
  else()
    set(${dir} "${CMAKE_INSTALL_PREFIX}/${REELSMITH_${dir}}")
  endif()
endforeach()

# The path as one argument of Exec: "%" doubled as a field code would be, and quoted where it
# holds anything beyond plain path characters, with the quoting's and the value's escapes.
set(program "${BINDIR}/reelsmith")
if(program MATCHES "[\n\r\t]")
  message(FATAL_ERROR "the desktop entry cannot name a program path holding a line break or tab: ${program}")
endif()
string(REPLACE "%" "%%" argument "${program}")
if(NOT argument MATCHES "^[-A-Za-z0-9_./+,=@:%]+$")
  string(REPLACE "\\" "\\\\" argument "${argument}")
  string(REPLACE "\"" "\\\"" argument "${argument}")
  string(REPLACE "`" "\\`" argument "${argument}")
  string(REPLACE "$" "\\$" argument "${argument}")
  string(REPLACE "\\" "\\\\" argument "${argument}")
  set(argument "\"${argument}\"")
endif()

file(READ "${REELSMITH_ENTRY}" entry)
string(REPLACE "\nExec=reelsmith " "\nExec=${argument} " written "${entry}")
if(written STREQUAL entry)
  message(FATAL_ERROR "${REELSMITH_ENTRY} has no line \"Exec=reelsmith ...\"")
endif()
# Installs into two prefixes may run at once: each writes its entry in a folder of its own.
string(MD5 staging "$ENV{DESTDIR}${DATADIR}")
set(staging "${REELSMITH_STAGING}/${staging}")
file(WRITE "${staging}/reelsmith.desktop" "${written}")
file(INSTALL DESTINATION "${DATADIR}/applications" TYPE FILE FILES "${staging}/reelsmith.desktop")
