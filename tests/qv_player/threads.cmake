# The player's threads meeting while a fragment is verified (also run under
# ThreadSanitizer by scripts/tsan.sh).
qv_add_test(player_threads_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/PlayerThreadsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/VerifyFragmentFixture.cpp
  LIBS qv_player_lib qv_vlc_test_keep_plugins
  SUPPORT qv_test_gui qv_test_media qv_test_server qv_test_pki
  LABELS slow
  RESOURCE_LOCK x11)
qv_player_images_beside(player_threads_test)
