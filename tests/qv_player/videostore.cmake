# The video store beneath the player: extraction, the data accessor and the
# archive selection window.
qv_add_test(videostore_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ArchiveExtractorTest.cpp ${CMAKE_CURRENT_LIST_DIR}/DataAccessorTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ArchiveSelectionWindowTest.cpp
  LIBS qv_player_lib qv_vlc_test_keep_plugins
  SUPPORT qv_test_gui qv_test_media
  RESOURCE_LOCK x11)
qv_player_images_beside(videostore_test)
