# Fragment verification, the server's hash check and telemetry, the update
# check and the signer's certificate check.
set(_qv_verify_srcs
  ${CMAKE_SOURCE_DIR}/src/qv_player/PlayerServerRequests.cpp
  ${CMAKE_SOURCE_DIR}/src/qv_player/TelemetryData.cpp)
qv_add_test(player_server_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/HashCheckTest.cpp ${CMAKE_CURRENT_LIST_DIR}/TelemetryRequestTest.cpp ${_qv_verify_srcs}
  LIBS qv_common qv_utils_net)
list(APPEND _qv_verify_srcs
  ${CMAKE_SOURCE_DIR}/src/qv_player/FragmentVerification.cpp
  ${CMAKE_SOURCE_DIR}/src/qv_player/PlayerStatuses.cpp)
qv_add_test(player_verify_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VerifyFragmentFixture.cpp ${CMAKE_CURRENT_LIST_DIR}/VerifyFragmentTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/VerifySignerTrustTest.cpp
          ${_qv_verify_srcs}
  LIBS qv_common qv_utils_net qv_crypto qv_database)
qv_add_test(player_update_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UpdateCheckTest.cpp ${CMAKE_SOURCE_DIR}/src/qv_player/PlayerUpdateCheck.cpp
  LIBS qv_common qv_utils_net qv_utils_gui)
qv_add_test(player_update_dialog_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UpdateDialogTest.cpp ${CMAKE_SOURCE_DIR}/src/qv_player/PlayerUpdateCheck.cpp
  LIBS qv_common qv_utils_net qv_utils_gui
  RESOURCE_LOCK x11)
# The verification through the real player: archive, libvlc, widgets.
qv_add_test(player_verify_window_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VerifyPlayerTest.cpp ${CMAKE_CURRENT_LIST_DIR}/VerifyFragmentFixture.cpp
  LIBS qv_player_lib qv_vlc_test_keep_plugins
  LABELS slow
  RESOURCE_LOCK x11)
add_custom_command(TARGET player_verify_window_test POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/resources/images
          $<TARGET_FILE_DIR:player_verify_window_test>/images)
# The verdict on screen is about the entry on screen: locations, switch, stop
# and close against a slow stand-in server.
qv_add_test(player_entry_verdict_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EntryVerdictTest.cpp ${CMAKE_CURRENT_LIST_DIR}/VerifyFragmentFixture.cpp
  LIBS qv_player_lib qv_vlc_test_keep_plugins
  LABELS slow
  RESOURCE_LOCK x11)
qv_player_images_beside(player_entry_verdict_test)
