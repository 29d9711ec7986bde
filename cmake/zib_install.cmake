# Run by `cmake --install` after the program's files are in place: the
# command on the search path, the desktop entry and the icon. Expects
# ZIB_APP_ID, ZIB_URL_SCHEME and ZIB_QUELLE (the source folder).
set(ziel "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

# bin/zib points into the program's folder, which an update swaps whole;
# the link stays valid across every swap.
file(MAKE_DIRECTORY "${ziel}/bin")
file(REMOVE "${ziel}/bin/zib")
file(CREATE_LINK "../lib/zib/zib" "${ziel}/bin/zib" SYMBOLIC)
message(STATUS "Installing: ${ziel}/bin/zib -> ../lib/zib/zib")

# The desktop starts the installed program by its full path: ~/.local/bin
# is not on every session's search path. The path is quoted and escaped as
# desktop entries require when it holds anything but plain characters.
set(programm "${CMAKE_INSTALL_PREFIX}/bin/zib")
if(programm MATCHES "[\n\r]")
  message(FATAL_ERROR "The install prefix must not hold a line break")
endif()
if(programm MATCHES "^[A-Za-z0-9_./+,:@-]+$")
  set(ZIB_EXEC "${programm}")
else()
  set(quoted "${programm}")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(REPLACE "`" "\\`" quoted "${quoted}")
  string(REPLACE "$" "\\$" quoted "${quoted}")
  # The value is a desktop-entry string as well: its backslashes double.
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  set(ZIB_EXEC "\"${quoted}\"")
endif()
string(REPLACE "%" "%%" ZIB_EXEC "${ZIB_EXEC}")
set(eintrag "${ziel}/share/applications/${ZIB_APP_ID}.desktop")
configure_file("${ZIB_QUELLE}/data/zib.desktop.in" "${eintrag}" @ONLY)
message(STATUS "Installing: ${eintrag}")

# The desktop's list of which program takes which address, so that the
# browser hands the sign-in's return to zib. Packagers (DESTDIR) run it on
# the target system instead.
if("$ENV{DESTDIR}" STREQUAL "")
  find_program(zib_desktop_db update-desktop-database)
  if(zib_desktop_db)
    execute_process(COMMAND "${zib_desktop_db}" -q "${ziel}/share/applications" RESULT_VARIABLE r)
    if(NOT r EQUAL 0)
      message(WARNING "update-desktop-database failed; the sign-in return may need a new login")
    endif()
  endif()
endif()
