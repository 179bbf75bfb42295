# Run last by `cmake --install`: refreshes the desktop's caches of entries and file types in the
# prefix (where the tools exist), so a running desktop offers the program and knows the project
# file at once, without a new login. A staged install (DESTDIR) leaves that to the package's own
# triggers. Expects REELSMITH_DATADIR (relative to the prefix, or absolute).
if(NOT "$ENV{DESTDIR}" STREQUAL "")
  return()
endif()
set(datadir "${REELSMITH_DATADIR}")
if(NOT IS_ABSOLUTE "${datadir}")
  set(datadir "${CMAKE_INSTALL_PREFIX}/${datadir}")
endif()
set(tools update-desktop-database update-mime-database)
set(folders applications mime)
foreach(tool folder IN ZIP_LISTS tools folders)
  find_program(REELSMITH_REFRESH_TOOL "${tool}" NO_CACHE)
  if(REELSMITH_REFRESH_TOOL)
    message(STATUS "Refreshing: ${datadir}/${folder}")
    execute_process(COMMAND "${REELSMITH_REFRESH_TOOL}" "${datadir}/${folder}"
                    RESULT_VARIABLE failed)
    if(failed)
      message(WARNING "${tool} ${datadir}/${folder} failed: ${failed}")
    endif()
  endif()
  unset(REELSMITH_REFRESH_TOOL)
endforeach()
