# A helper program that races on one telemetry folder from several processes.
add_executable(telemetry_identity_race_child ${CMAKE_CURRENT_LIST_DIR}/identity_race_child.cc)
target_link_libraries(telemetry_identity_race_child PRIVATE kiv_telemetry)
add_dependencies(tests_telemetry telemetry_identity_race_child)
target_compile_definitions(tests_telemetry PRIVATE
  KIV_IDENTITY_RACE_CHILD="$<TARGET_FILE:telemetry_identity_race_child>")
# Records a burst of events through the real telemetry until it is killed (crash-safety test
# and benchmark).
add_executable(telemetry_burst_driver ${CMAKE_CURRENT_LIST_DIR}/telemetry_burst_driver.cc)
target_link_libraries(telemetry_burst_driver PRIVATE kiv_telemetry)
add_dependencies(tests_telemetry telemetry_burst_driver)
target_compile_definitions(tests_telemetry PRIVATE
  KIV_TELEMETRY_BURST_DRIVER="$<TARGET_FILE:telemetry_burst_driver>")
