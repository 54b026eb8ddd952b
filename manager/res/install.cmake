# Installation of the three programs, the autostart entry and the machine
# data folders. Deferred to the end of the top-level directory so that the
# self-update programs, defined after the manager, are known.
set(VESKA_ADMIN_GROUP "sudo" CACHE STRING "Group of the administrators who may run VESKAManager")
set(VESKA_MACHINE_DATA_ROOT "/var/lib" CACHE PATH "Machine data root (all-users application data)")
set(VESKA_AUTOSTART_DIR "/etc/xdg/autostart" CACHE PATH "XDG autostart folder")

function(veska_install_all)
  include(GNUInstallDirs)
  foreach(program VESKAManager RenewgateHelper Renewgate)
    if(TARGET ${program})
      install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
  endforeach()
  set(VESKA_MANAGER_INSTALLED "${CMAKE_INSTALL_FULL_BINDIR}/VESKAManager")
  configure_file(${PROJECT_SOURCE_DIR}/manager/res/VESKAManager-autostart.desktop.in
                 ${PROJECT_BINARY_DIR}/VESKAManager-autostart.desktop @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/VESKAManager-autostart.desktop
          DESTINATION ${VESKA_AUTOSTART_DIR} RENAME VESKAManager.desktop)
  install(CODE "execute_process(COMMAND sh \"${PROJECT_SOURCE_DIR}/scripts/install-machine-data.sh\"
    \"\$ENV{DESTDIR}\" \"${VESKA_ADMIN_GROUP}\" \"${VESKA_MACHINE_DATA_ROOT}\" COMMAND_ERROR_IS_FATAL ANY)")
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL veska_install_all)
