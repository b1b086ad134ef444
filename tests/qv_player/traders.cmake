# The trading-platform directory, from the server or the shipped file.
qv_add_test(traders_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/TradersTest.cpp LIBS qv_player_logic SUPPORT qv_test_log qv_test_server)
# The programs find "traders.json" next to themselves.
add_custom_command(TARGET traders_test POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_SOURCE_DIR}/resources/traders.json
          $<TARGET_FILE_DIR:traders_test>/traders.json)

# The same loader without a shipped file next to the program.
qv_add_test(traders_noresources_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/TradersMissingFileTest.cpp LIBS qv_player_logic SUPPORT qv_test_log)
set_target_properties(traders_noresources_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/nores)
