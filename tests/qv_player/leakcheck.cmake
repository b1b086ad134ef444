# The player's AddressSanitizer build at exit: a helper built as the player
# is (libvlc's modules kept mapped, the project's leak suppressions) plays a
# clip and lets libvlc go, with or without a leak of its own.
add_executable(player_leak_check_helper ${CMAKE_CURRENT_LIST_DIR}/LeakCheckHelper.cpp)
target_link_libraries(player_leak_check_helper PRIVATE PkgConfig::LIBVLC)
if(TARGET qv_player_sanitizer_defaults)
  target_link_libraries(player_leak_check_helper PRIVATE qv_player_sanitizer_defaults)
endif()

qv_add_test(player_leak_check_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LeakCheckTest.cpp
  SUPPORT qv_test_media
  LABELS slow
  RESOURCE_LOCK x11)
add_dependencies(player_leak_check_test player_leak_check_helper)
target_compile_definitions(player_leak_check_test PRIVATE
  QV_LEAK_HELPER="$<TARGET_FILE:player_leak_check_helper>"
  $<$<BOOL:${QV_WITH_ASAN}>:QV_ASAN_BUILD>)
