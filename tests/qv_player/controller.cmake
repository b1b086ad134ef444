# The controller's rules without a window or libvlc object.
qv_add_test(player_controller_rules_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ControllerRulesTest.cpp
  LIBS qv_player_widgets
  SUPPORT qv_test_main)

# The whole controller with real playback in a virtual X server.
qv_add_test(player_playback_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlaybackFixture.cpp ${CMAKE_CURRENT_LIST_DIR}/PlaybackTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ControllerStartupTest.cpp
  LIBS qv_player_lib qv_vlc_test_keep_plugins
  SUPPORT qv_test_gui qv_test_media qv_test_server
  LABELS slow
  RESOURCE_LOCK x11)
# The images are found beside the program; the help document is not.
add_custom_command(TARGET player_playback_test POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/resources/images
          $<TARGET_FILE_DIR:player_playback_test>/images)
