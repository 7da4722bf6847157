# Where the launcher finds the runtimes.
# Build tree (a source build): builds/<id>/ in the build folder for each game, with the program,
# compiler/include/ and assets/, and bin/defaults.ini naming the build folder as the repo root,
# so the launcher finds every runtime with nothing stored. There is no games/ beside the launcher.
# Installed tree (the packaged layout): `cmake --install <build> --prefix <folder>` puts the
# launcher and games/<id>/ in <folder>/lib/brux-rodado, a BRUXLauncher link in <folder>/bin, the
# .desktop file in share/applications and the icons in share/icons.

set(BRUX_INSTALL_APP lib/brux-rodado)
set(BRUX_ABI_HEADER ${PROJECT_SOURCE_DIR}/compiler/include/x86_abi.h)

set(games tqb TQB tqko TQKO tqn TQN)
while(games)
  list(POP_FRONT games id program)
  set(staged ${CMAKE_BINARY_DIR}/builds/${id}/${program})
  add_custom_command(OUTPUT ${staged}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DHEADER=${BRUX_ABI_HEADER}
            -DFOLDER=${CMAKE_BINARY_DIR}/builds/${id}
            -P ${PROJECT_SOURCE_DIR}/cmake/support/stage_runtime.cmake
    DEPENDS ${program} ${BRUX_ABI_HEADER} ${PROJECT_SOURCE_DIR}/cmake/support/stage_runtime.cmake
    COMMENT "Staging builds/${id}"
    VERBATIM)
  add_custom_target(stage_${id} ALL DEPENDS ${staged})
  install(TARGETS ${program} RUNTIME DESTINATION ${BRUX_INSTALL_APP}/games/${id})
  install(FILES ${BRUX_ABI_HEADER} DESTINATION ${BRUX_INSTALL_APP}/games/${id}/compiler/include)
  install(DIRECTORY DESTINATION ${BRUX_INSTALL_APP}/games/${id}/assets)
endwhile()

# The launcher's layered defaults (read-only; the user's settings file wins over it). The build
# folder is named relative to bin/, so a copied build never reaches back into this one.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/bin/defaults.ini
  CONTENT "[tools]\nrepo_root=..\n")

install(TARGETS BRUXLauncher RUNTIME DESTINATION ${BRUX_INSTALL_APP})
# The song decoder, which the launcher loads from its own folder on first use.
install(TARGETS brux_media_ffmpeg LIBRARY DESTINATION ${BRUX_INSTALL_APP})
install(FILES ${PROJECT_SOURCE_DIR}/launcher/resources/fonts.conf DESTINATION ${BRUX_INSTALL_APP})
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/launcher/resources/logo/icon-${size}.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME brux-rodado.png)
endforeach()
# The link and the .desktop file name the prefix given to `cmake --install`, known only then.
install(CODE [[
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  file(MAKE_DIRECTORY "${root}/bin" "${root}/share/applications")
  file(REMOVE "${root}/bin/BRUXLauncher")
  file(CREATE_LINK ../lib/brux-rodado/BRUXLauncher "${root}/bin/BRUXLauncher" SYMBOLIC)
  file(WRITE "${root}/share/applications/brux-rodado.desktop"
"[Desktop Entry]
Type=Application
Name=BRUX Rodado
Comment=Fighting games of the first Xbox with rollback netplay
Exec=\"${CMAKE_INSTALL_PREFIX}/bin/BRUXLauncher\"
Icon=brux-rodado
Terminal=false
Categories=Game;
")
  message(STATUS "Installing: ${root}/bin/BRUXLauncher, ${root}/share/applications/brux-rodado.desktop")
]])
