# Installation of the programs, the desktop entries, the manual pages and the
# machine data folders. Deferred to the end of the top-level directory so that
# every program target is known.
#
# The four programs live side by side in lib/veska (the self-update programs
# find each other next to their own program file); bin/ holds links to the two
# an administrator runs.
set(VESKA_ADMIN_GROUP "sudo" CACHE STRING "Group of the administrators who may run VESKAManager")
set(VESKA_MACHINE_DATA_ROOT "/var/lib" CACHE PATH "Machine data root (all-users application data)")
set(VESKA_AUTOSTART_DIR "/etc/xdg/autostart" CACHE PATH "XDG autostart folder")
option(VESKA_INSTALL_MACHINE_DATA "Create the machine data folders at install time (a package does it in postinst)" ON)
set(VESKA_PROGRAM_DIR "lib/veska" CACHE STRING "Folder of the programs, relative to the install prefix")

function(veska_install_all)
  include(GNUInstallDirs)
  foreach(program VESKAManager veskactl RenewgateHelper Renewgate veska-proxy-resolver)
    if(TARGET ${program})
      install(TARGETS ${program} RUNTIME DESTINATION ${VESKA_PROGRAM_DIR})
    endif()
  endforeach()
  # The links are made at install time (a dangling link in the build tree
  # would trouble tools that read it).
  foreach(program VESKAManager veskactl)
    if(TARGET ${program})
      install(CODE "set(bindir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
        file(MAKE_DIRECTORY \"\${bindir}\")
        file(CREATE_LINK \"../${VESKA_PROGRAM_DIR}/${program}\" \"\${bindir}/${program}\" SYMBOLIC)")
    endif()
  endforeach()

  set(VESKA_MANAGER_INSTALLED "${CMAKE_INSTALL_FULL_BINDIR}/VESKAManager")
  configure_file(${PROJECT_SOURCE_DIR}/manager/res/VESKAManager-autostart.desktop.in
                 ${PROJECT_BINARY_DIR}/VESKAManager-autostart.desktop @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/VESKAManager-autostart.desktop
          DESTINATION ${VESKA_AUTOSTART_DIR} RENAME VESKAManager.desktop)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/veska-manager.desktop.in
                 ${PROJECT_BINARY_DIR}/veska-manager.desktop @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/veska-manager.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/veska-manager.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

  # The systemd user units of unattended distribution; an administrator
  # enables the timer for their own account (README), the package does not.
  if(TARGET veskactl)
    set(VESKA_VESKACTL_INSTALLED "${CMAKE_INSTALL_FULL_BINDIR}/veskactl")
    configure_file(${PROJECT_SOURCE_DIR}/packaging/systemd/veska-distribute.service.in
                   ${PROJECT_BINARY_DIR}/systemd/veska-distribute.service @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/systemd/veska-alert@.service.in
                   ${PROJECT_BINARY_DIR}/systemd/veska-alert@.service @ONLY)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/systemd/veska-scrub.service.in
                   ${PROJECT_BINARY_DIR}/systemd/veska-scrub.service @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/systemd/veska-distribute.service
                  ${PROJECT_BINARY_DIR}/systemd/veska-alert@.service
                  ${PROJECT_SOURCE_DIR}/packaging/systemd/veska-distribute.timer
                  ${PROJECT_BINARY_DIR}/systemd/veska-scrub.service
                  ${PROJECT_SOURCE_DIR}/packaging/systemd/veska-scrub.timer
            DESTINATION lib/systemd/user)
  endif()

  # Manual pages, gzipped as Debian wants them; veskactl's comes from its
  # own --help texts when help2man is there.
  set(man1 ${CMAKE_INSTALL_MANDIR}/man1)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/VESKAManager.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/man/VESKAManager.1 > ${PROJECT_BINARY_DIR}/man/VESKAManager.1.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/man/VESKAManager.1 VERBATIM)
  set(manpages ${PROJECT_BINARY_DIR}/man/VESKAManager.1.gz)
  find_program(HELP2MAN help2man)
  if(HELP2MAN AND TARGET veskactl)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/veskactl.1.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND sh ${PROJECT_SOURCE_DIR}/scripts/make-veskactl-manpage.sh $<TARGET_FILE:veskactl>
              ${VESKA_VERSION_STRING} ${PROJECT_SOURCE_DIR}/packaging/man/veskactl.h2m
              ${PROJECT_BINARY_DIR}/man/veskactl.1.gz
      DEPENDS veskactl ${PROJECT_SOURCE_DIR}/packaging/man/veskactl.h2m
              ${PROJECT_SOURCE_DIR}/scripts/make-veskactl-manpage.sh VERBATIM)
    list(APPEND manpages ${PROJECT_BINARY_DIR}/man/veskactl.1.gz)
  endif()
  add_custom_target(veska_manpages ALL DEPENDS ${manpages})
  install(FILES ${manpages} DESTINATION ${man1})

  install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/install-machine-data.sh DESTINATION ${VESKA_PROGRAM_DIR})
  if(VESKA_INSTALL_MACHINE_DATA)
    install(CODE "execute_process(COMMAND sh \"${PROJECT_SOURCE_DIR}/scripts/install-machine-data.sh\"
      \"\$ENV{DESTDIR}\" \"${VESKA_ADMIN_GROUP}\" \"${VESKA_MACHINE_DATA_ROOT}\" COMMAND_ERROR_IS_FATAL ANY)")
  endif()
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL veska_install_all)
