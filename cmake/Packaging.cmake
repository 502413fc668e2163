# Installation and the Debian packages (scripts/package): "brenvik" with the window, the command
# line and the port-69 helper, "brenvik-camsim" with the simulator.
include(GNUInstallDirs)

set(BRENVIK_APP_ID org.brenvik.Brenvik)
set(package_files ${PROJECT_SOURCE_DIR}/packaging)
set(generated ${PROJECT_BINARY_DIR}/packaging)
set(doc_brenvik ${CMAKE_INSTALL_DATADIR}/doc/brenvik)
set(doc_camsim ${CMAKE_INSTALL_DATADIR}/doc/brenvik-camsim)

install(TARGETS brenvik brenvik-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT brenvik)
# where default_bind_helper() looks: ../libexec/brenvik beside the programs
install(TARGETS brenvik-tftp-bind RUNTIME DESTINATION libexec/brenvik COMPONENT brenvik)
install(TARGETS brenvik-camsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT camsim)

# Manual pages from the programs' own --help and --version, so they never drift from them.
find_program(HELP2MAN help2man)
find_program(GZIP gzip REQUIRED)
if(HELP2MAN)
  set(man_pages)
  # brenvik-cli's COMMANDS section: each command's own --help
  set(cli_commands ${generated}/man/brenvik-cli-commands.h2m)
  add_custom_command(OUTPUT ${cli_commands}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}/man
    COMMAND ${package_files}/man-commands.sh $<TARGET_FILE:brenvik-cli> ${cli_commands}
    DEPENDS brenvik-cli ${package_files}/man-commands.sh
    COMMENT "Commands of brenvik-cli(1) from their --help"
    VERBATIM)
  foreach(entry "brenvik|the window: find and maintain the IP cameras on the local network"
                "brenvik-cli|maintain the IP cameras on the local network from the command line"
                "brenvik-camsim|simulated IP cameras for labs and demos")
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 program)
    list(GET entry 1 summary)
    set(page ${generated}/man/${program}.1)
    # the version line names the page: "Brenvik 1.0.2514" of --version would title all three "BRENVIK"
    set(extra "--version-string=${program} ${PROJECT_VERSION}")
    if(NOT program STREQUAL brenvik-camsim)
      list(APPEND extra --include=${package_files}/man-common.h2m)
    endif()
    set(includes)
    if(program STREQUAL brenvik-cli)
      list(APPEND extra --include=${cli_commands} --include=${package_files}/man-cli.h2m)
      set(includes ${cli_commands} ${package_files}/man-cli.h2m)
    endif()
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}/man
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
              ${HELP2MAN} --no-info --section=1 --name=${summary} ${extra} --output=${page} $<TARGET_FILE:${program}>
      COMMAND ${GZIP} -9nf ${page}
      DEPENDS ${program} ${package_files}/man-common.h2m ${includes}
      COMMENT "Manual page ${program}(1) from its --help"
      VERBATIM)
    list(APPEND man_pages ${page}.gz)
  endforeach()
  add_custom_target(brenvik-man-pages ALL DEPENDS ${man_pages})
  install(FILES ${generated}/man/brenvik.1.gz ${generated}/man/brenvik-cli.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT brenvik)
  install(FILES ${generated}/man/brenvik-camsim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT camsim)
else()
  message(WARNING "help2man not found (scripts/setup installs it): the packages will have no manual pages")
endif()

# The icon theme files, drawn by the window's icon code at every size the theme asks for.
add_custom_command(OUTPUT ${generated}/icons/256x256/apps/${BRENVIK_APP_ID}.png
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
          $<TARGET_FILE:brenvik-render-icons> ${generated}/icons ${BRENVIK_APP_ID}
  DEPENDS brenvik-render-icons
  COMMENT "Icon theme files of the window's icon"
  VERBATIM)
add_custom_target(brenvik-icons ALL DEPENDS ${generated}/icons/256x256/apps/${BRENVIK_APP_ID}.png)
install(DIRECTORY ${generated}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor COMPONENT brenvik)

configure_file(${package_files}/${BRENVIK_APP_ID}.metainfo.xml ${generated}/${BRENVIK_APP_ID}.metainfo.xml @ONLY)
install(FILES ${package_files}/${BRENVIK_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT brenvik)
install(FILES ${generated}/${BRENVIK_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo
        COMPONENT brenvik)
install(FILES ${package_files}/brenvik-cli.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME brenvik-cli COMPONENT brenvik)

# Each package's documentation folder: copyright, changelog, and the README for the program.
configure_file(${package_files}/changelog.in ${generated}/changelog @ONLY)
add_custom_command(OUTPUT ${generated}/changelog.gz
  COMMAND ${GZIP} -9nc ${generated}/changelog > ${generated}/changelog.gz
  DEPENDS ${generated}/changelog
  VERBATIM)
add_custom_target(brenvik-changelog ALL DEPENDS ${generated}/changelog.gz)
foreach(component brenvik camsim)
  set(folder ${doc_brenvik})
  if(component STREQUAL camsim)
    set(folder ${doc_camsim})
  endif()
  install(FILES ${package_files}/copyright ${generated}/changelog.gz DESTINATION ${folder} COMPONENT ${component})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${doc_brenvik} COMPONENT brenvik)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brenvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Brenvik developers")
set(CPACK_PACKAGE_CONTACT "Brenvik maintainers <maintainers@users.noreply.c-seed-84e1861b.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL brenvik camsim)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://brenvik.example.org/")
set(CPACK_DEBIAN_BRENVIK_PACKAGE_NAME brenvik)
set(CPACK_DEBIAN_BRENVIK_PACKAGE_RECOMMENDS libcap2-bin)
# addgroup, for the group that may run the port-69 helper
set(CPACK_DEBIAN_BRENVIK_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_BRENVIK_PACKAGE_CONTROL_EXTRA ${package_files}/postinst ${package_files}/postrm)
set(CPACK_DEBIAN_BRENVIK_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack indents the lines after the first and turns an empty line into " ."
set(CPACK_DEBIAN_BRENVIK_DESCRIPTION "maintenance tool for the IP cameras on a local network
Brenvik finds the cameras on the LAN by UDP multicast and lists them with
their network settings; changes their addresses and settings, switches DHCP
and restores factory defaults; uploads configuration and firmware files to
many cameras in one run; and moves configuration archives between cameras
and files through its own TFTP server.

The package has the window (brenvik) and the command line (brenvik-cli).")
set(CPACK_DEBIAN_CAMSIM_PACKAGE_NAME brenvik-camsim)
set(CPACK_DEBIAN_CAMSIM_PACKAGE_SECTION net)
set(CPACK_DEBIAN_CAMSIM_DESCRIPTION "simulated IP cameras for Brenvik labs and demos
brenvik-camsim answers Brenvik's discovery, web and configuration requests as
a set of IP cameras would, for test labs in network namespaces and demos.")
set(CPACK_COMPONENT_BRENVIK_DESCRIPTION "${CPACK_DEBIAN_BRENVIK_DESCRIPTION}")
set(CPACK_COMPONENT_CAMSIM_DESCRIPTION "${CPACK_DEBIAN_CAMSIM_DESCRIPTION}")
include(CPack)
