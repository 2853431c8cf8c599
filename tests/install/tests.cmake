# The installation tests run the tool stand-ins and a sample application executable.
add_executable(kiv_sample_app ${CMAKE_CURRENT_SOURCE_DIR}/install/sample_app.cc)
add_dependencies(tests_install kiv_tools kiv_sample_app)
target_compile_definitions(tests_install PRIVATE
                           KIV_SAMPLE_APP="$<TARGET_FILE:kiv_sample_app>")
# Runs one installation in a process of its own and stops it at a named step, to be killed there.
add_executable(install_crash_driver ${CMAKE_CURRENT_LIST_DIR}/install_crash_driver.cc)
target_link_libraries(install_crash_driver PRIVATE kiv_install kiv_test_support)
add_dependencies(tests_install install_crash_driver)
target_compile_definitions(tests_install PRIVATE
  KIV_INSTALL_CRASH_DRIVER="$<TARGET_FILE:install_crash_driver>")
