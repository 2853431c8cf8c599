# Pixel helpers live beside the tests; the render program writes every control to PNG files.
target_include_directories(tests_ui PRIVATE ${CMAKE_SOURCE_DIR})
add_executable(kiv_ui_render ${CMAKE_CURRENT_SOURCE_DIR}/ui/render_controls.cc)
target_link_libraries(kiv_ui_render PRIVATE kiv_ui kiv_platform)
target_compile_definitions(kiv_ui_render PRIVATE KIV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                           KIV_BINARY_DIR="${CMAKE_BINARY_DIR}")
# The window tests install signed sample bundles with the tool stand-ins.
add_dependencies(tests_ui kiv_tools kiv_sample_app)
target_compile_definitions(tests_ui PRIVATE KIV_SAMPLE_APP="$<TARGET_FILE:kiv_sample_app>")
