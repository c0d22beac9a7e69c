# Install rules: the program, its desktop entry, icons and AppStream metadata.
# `cmake --install` honours CMAKE_INSTALL_PREFIX and DESTDIR and writes
# nothing else: refreshing the icon and menu caches is left to the system
# (Debian's triggers do it for the package).
include(GNUInstallDirs)

set(KELVO_APP_ID "com.kelvosecuritymanager.vaultapp")
set(KELVO_PACKAGE_DESCRIPTION "Kelvo — a secure, cross-platform password manager.")
configure_file("${CMAKE_SOURCE_DIR}/data/${KELVO_APP_ID}.metainfo.xml.in"
               "${CMAKE_BINARY_DIR}/data/${KELVO_APP_ID}.metainfo.xml" @ONLY)

install(TARGETS kelvo RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# The entry starts the program by its full path, so it works from any
# prefix; the prefix is known only when installing (cmake --install --prefix).
install(CODE "
  set(KELVO_APP_ID \"${KELVO_APP_ID}\")
  set(KELVO_PACKAGE_DESCRIPTION \"${KELVO_PACKAGE_DESCRIPTION}\")
  set(KELVO_INSTALL_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kelvo\")
  configure_file(\"${CMAKE_SOURCE_DIR}/data/${KELVO_APP_ID}.desktop.in\"
                 \"${CMAKE_BINARY_DIR}/data/install/${KELVO_APP_ID}.desktop\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\" TYPE FILE
       FILES \"${CMAKE_BINARY_DIR}/data/install/${KELVO_APP_ID}.desktop\")
")
install(FILES "${CMAKE_BINARY_DIR}/data/${KELVO_APP_ID}.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
set(_icons "${CMAKE_INSTALL_DATADIR}/icons/hicolor")
install(FILES icons/32x32.png DESTINATION "${_icons}/32x32/apps" RENAME "${KELVO_APP_ID}.png")
install(FILES icons/128x128.png DESTINATION "${_icons}/128x128/apps" RENAME "${KELVO_APP_ID}.png")
install(FILES icons/128x128@2x.png DESTINATION "${_icons}/256x256/apps" RENAME "${KELVO_APP_ID}.png")
install(FILES icons/icon.svg DESTINATION "${_icons}/scalable/apps" RENAME "${KELVO_APP_ID}.svg")
