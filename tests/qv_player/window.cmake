# The playlist table, the media-list helpers and images, the video window and
# the main window layout.
set(_qv_media_libs qv_player_lib qv_vlc_test_keep_plugins)

qv_add_test(player_media_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MediaHelpersTest.cpp
  LIBS ${_qv_media_libs}
  SUPPORT qv_test_log qv_test_media
  RESOURCE_LOCK x11)
qv_player_images_beside(player_media_test)

# The same preloading with "calendar.png" missing beside the program.
qv_add_test(player_media_noimage_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MediaImagesMissingTest.cpp
  LIBS ${_qv_media_libs}
  SUPPORT qv_test_main)
set_target_properties(player_media_noimage_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/noimage)
qv_player_images_beside(player_media_noimage_test)
add_custom_command(TARGET player_media_noimage_test POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E rm -f $<TARGET_FILE_DIR:player_media_noimage_test>/images/calendar.png)

# The playlist table in a shown window, over real libvlc media lists, with a
# host of the test's own in place of the player controller.
qv_add_test(player_playlist_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlaylistTableTest.cpp
  LIBS qv_player_widgets qv_vlc_test_keep_plugins
  SUPPORT qv_test_gui qv_test_media
  RESOURCE_LOCK x11)
# The same tests all in one process, as the program runs them by itself:
# what one test leaves of the toolkit's state must not break the next.
add_test(NAME player_playlist_test.AllInOneProcess COMMAND player_playlist_test)
# Like every window test it takes a virtual X server of its own: its pointer
# clicks must not meet another test's.
set_tests_properties(player_playlist_test.AllInOneProcess PROPERTIES
  ENVIRONMENT "TZ=Europe/Moscow" RESOURCE_GROUPS "display:1")

# The main window built by the controller, with libvlc drawing into it.
qv_add_test(player_window_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/WindowMainTest.cpp
  LIBS qv_player_lib qv_vlc_test_keep_plugins
  SUPPORT qv_test_gui qv_test_media
  LABELS slow
  RESOURCE_LOCK x11)
qv_player_images_beside(player_window_test)
