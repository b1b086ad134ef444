# The indicator strip, its time slider, the detail windows, the bookmark
# views and the date picker, with a host of the test's own in place of the
# player controller.
qv_add_test(player_widget_model_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StripModelTest.cpp ${CMAKE_CURRENT_LIST_DIR}/SliderTrackTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/DatePickerGridTest.cpp
  LIBS qv_player_logic
  SUPPORT qv_test_main)

qv_add_test(player_widgets_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StripTestHost.cpp ${CMAKE_CURRENT_LIST_DIR}/StripWidgetTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SliderWidgetTest.cpp ${CMAKE_CURRENT_LIST_DIR}/InfoWindowTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/BookmarkViewsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/DatePickerWidgetTest.cpp
  LIBS qv_player_widgets
  SUPPORT qv_test_gui qv_test_media
  RESOURCE_LOCK x11)

# The same widgets with the real player playing a recorded archive.
qv_add_test(player_widgets_playback_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/InfoPlaybackTest.cpp
  LIBS qv_player_lib qv_vlc_test_keep_plugins
  SUPPORT qv_test_gui qv_test_media
  LABELS slow
  RESOURCE_LOCK x11)
add_custom_command(TARGET player_widgets_playback_test POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/resources/images
          $<TARGET_FILE_DIR:player_widgets_playback_test>/images)
