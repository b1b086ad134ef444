# The indicator strip, its time slider, the detail windows, the bookmark
# views and the date picker. They are compiled here from their sources, with
# a host of the test's own in place of the player controller.
set(_qv_widget_src ${CMAKE_SOURCE_DIR}/src/qv_player)
set(_qv_widget_model_srcs
  ${_qv_widget_src}/CalendarGrid.cpp
  ${_qv_widget_src}/StripModel.cpp
  ${_qv_widget_src}/SliderTrack.cpp
  ${_qv_widget_src}/PlayerStatuses.cpp)

qv_add_test(player_widget_model_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StripModelTest.cpp ${CMAKE_CURRENT_LIST_DIR}/SliderTrackTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/DatePickerGridTest.cpp ${_qv_widget_model_srcs}
  LIBS qv_utils qv_platform)
target_include_directories(player_widget_model_test PRIVATE ${CMAKE_SOURCE_DIR}/src)

set(_qv_widget_srcs
  ${_qv_widget_model_srcs}
  ${_qv_widget_src}/DetailHost.cpp
  ${_qv_widget_src}/DetailWindows.cpp
  ${_qv_widget_src}/IndicatorsWindow.cpp
  ${_qv_widget_src}/IndicatorsSlider.cpp
  ${_qv_widget_src}/BookmarkViews.cpp
  ${_qv_widget_src}/VideoInfoWindow.cpp
  ${_qv_widget_src}/Fl_Calendar.cpp
  ${_qv_widget_src}/Helpers.cpp)
qv_add_test(player_widgets_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/StripTestHost.cpp ${CMAKE_CURRENT_LIST_DIR}/StripWidgetTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/SliderWidgetTest.cpp ${CMAKE_CURRENT_LIST_DIR}/InfoWindowTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/BookmarkViewsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/DatePickerWidgetTest.cpp
          ${_qv_widget_srcs}
  LIBS qv_utils_gui qv_database qv_platform_vlc fltk_images
  RESOURCE_LOCK x11)
target_include_directories(player_widgets_test PRIVATE ${CMAKE_SOURCE_DIR}/src)

# The same widgets with the real player playing a recorded archive.
qv_add_test(player_widgets_playback_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/InfoPlaybackTest.cpp
  LIBS qv_player_lib qv_vlc_test_keep_plugins
  LABELS slow
  RESOURCE_LOCK x11)
add_custom_command(TARGET player_widgets_playback_test POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/resources/images
          $<TARGET_FILE_DIR:player_widgets_playback_test>/images)
