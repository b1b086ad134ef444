# Fragment verification, the server's hash check and telemetry, the update
# check and the signer's certificate check.
qv_add_test(player_server_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/HashCheckTest.cpp ${CMAKE_CURRENT_LIST_DIR}/TelemetryRequestTest.cpp
  LIBS qv_player_logic
  SUPPORT qv_test_log qv_test_server)
qv_add_test(player_verify_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VerifyFragmentFixture.cpp ${CMAKE_CURRENT_LIST_DIR}/VerifyFragmentTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/VerifySignerTrustTest.cpp ${CMAKE_CURRENT_LIST_DIR}/VerifyAbandonTest.cpp
  LIBS qv_player_logic
  SUPPORT qv_test_log qv_test_media qv_test_server qv_test_pki)
qv_add_test(player_update_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UpdateCheckTest.cpp
  LIBS qv_player_widgets
  SUPPORT qv_test_log qv_test_server)
qv_add_test(player_update_dialog_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/UpdateDialogTest.cpp
  LIBS qv_player_widgets
  SUPPORT qv_test_gui qv_test_server
  RESOURCE_LOCK x11)
# The verification through the real player: archive, libvlc, widgets.
qv_add_test(player_verify_window_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/VerifyPlayerTest.cpp ${CMAKE_CURRENT_LIST_DIR}/VerifyFragmentFixture.cpp
  LIBS qv_player_lib qv_vlc_test_keep_plugins
  SUPPORT qv_test_gui qv_test_media qv_test_server qv_test_pki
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
  SUPPORT qv_test_gui qv_test_media qv_test_server qv_test_pki
  LABELS slow
  RESOURCE_LOCK x11)
qv_player_images_beside(player_entry_verdict_test)
