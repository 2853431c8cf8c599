# The installation tests run the tool stand-ins and a sample application executable.
add_executable(kiv_sample_app ${CMAKE_CURRENT_SOURCE_DIR}/install/sample_app.cc)
add_dependencies(tests_install kiv_tools kiv_sample_app)
target_compile_definitions(tests_install PRIVATE
                           KIV_SAMPLE_APP="$<TARGET_FILE:kiv_sample_app>")
