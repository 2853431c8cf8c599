# Pixel helpers live beside the tests; the render program writes every control to PNG files.
target_include_directories(tests_ui PRIVATE ${CMAKE_SOURCE_DIR})
add_executable(kiv_ui_render ${CMAKE_CURRENT_SOURCE_DIR}/ui/render_controls.cc)
target_link_libraries(kiv_ui_render PRIVATE kiv_ui kiv_platform)
target_compile_definitions(kiv_ui_render PRIVATE KIV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                           KIV_BINARY_DIR="${CMAKE_BINARY_DIR}")
# The window tests install signed sample bundles with the tool stand-ins.
add_dependencies(tests_ui kiv_tools kiv_sample_app)
target_compile_definitions(tests_ui PRIVATE KIV_SAMPLE_APP="$<TARGET_FILE:kiv_sample_app>")
# The window tests that move the real pointer run alone, so that no other window is in the way.
add_executable(tests_ui_display ${CMAKE_CURRENT_SOURCE_DIR}/ui/installer_window_display_tests.cc
               ${CMAKE_CURRENT_SOURCE_DIR}/ui/installer_keyboard_display_tests.cc
               ${CMAKE_CURRENT_SOURCE_DIR}/background_threads_environment.cc)
target_link_libraries(tests_ui_display PRIVATE kiv_ui kiv_test_support GTest::gtest_main)
kiv_precompile_test_headers(tests_ui_display tests_ui)
target_include_directories(tests_ui_display PRIVATE ${CMAKE_SOURCE_DIR})
add_dependencies(tests_ui_display kiv_tools kiv_sample_app)
target_compile_definitions(tests_ui_display PRIVATE KIV_SAMPLE_APP="$<TARGET_FILE:kiv_sample_app>")
gtest_discover_tests(tests_ui_display DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS ui RUN_SERIAL TRUE TIMEOUT 120)
# Writes the window's screens to PNG files (LANGUAGE chooses the interface language).
add_executable(kiv_window_render ${CMAKE_CURRENT_SOURCE_DIR}/ui/render_window.cc)
target_link_libraries(kiv_window_render PRIVATE kiv_ui kiv_platform)
target_compile_definitions(kiv_window_render PRIVATE KIV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                           KIV_BINARY_DIR="${CMAKE_BINARY_DIR}")
# It lives in a bundle of its own so that it finds the string catalog as the installer does.
set(render_bundle "${CMAKE_BINARY_DIR}/Window Render.app/Contents")
set_target_properties(kiv_window_render PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${render_bundle}/MacOS")
add_custom_command(TARGET kiv_window_render POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory "${render_bundle}/Resources"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
          "${CMAKE_SOURCE_DIR}/resources/installer-locales.json" "${render_bundle}/Resources/"
  VERBATIM)
# The window through a real accessibility client (python3-pyatspi) on a private accessibility
# bus; the probe moves the focus and presses buttons, so these run alone too.
add_executable(tests_ui_accessibility ${CMAKE_CURRENT_SOURCE_DIR}/ui/installer_accessibility_tests.cc
               ${CMAKE_CURRENT_SOURCE_DIR}/background_threads_environment.cc)
target_link_libraries(tests_ui_accessibility PRIVATE kiv_ui kiv_test_support GTest::gtest_main)
kiv_precompile_test_headers(tests_ui_accessibility tests_ui)
target_include_directories(tests_ui_accessibility PRIVATE ${CMAKE_SOURCE_DIR})
add_dependencies(tests_ui_accessibility kiv_tools kiv_sample_app)
target_compile_definitions(tests_ui_accessibility PRIVATE
                           KIV_SAMPLE_APP="$<TARGET_FILE:kiv_sample_app>")
# Discovered and run inside the bus wrapper.
set_target_properties(tests_ui_accessibility PROPERTIES CROSSCOMPILING_EMULATOR
                      "${CMAKE_CURRENT_SOURCE_DIR}/ui/with-accessibility-bus.sh")
gtest_discover_tests(tests_ui_accessibility DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS ui RUN_SERIAL TRUE TIMEOUT 120)
# The window on a Wayland compositor (Weston, headless) with no X server, pressed through a real
# accessibility client on a private accessibility bus. Not in the sanitizer builds, which check
# the same code on X11.
if(NOT KIV_SANITIZE)
  add_executable(tests_ui_wayland ${CMAKE_CURRENT_SOURCE_DIR}/ui/installer_wayland_tests.cc
                 ${CMAKE_CURRENT_SOURCE_DIR}/background_threads_environment.cc)
  target_link_libraries(tests_ui_wayland PRIVATE kiv_ui kiv_test_support GTest::gtest_main
                        PkgConfig::GTK4_WAYLAND)
  kiv_precompile_test_headers(tests_ui_wayland tests_ui)
  target_include_directories(tests_ui_wayland PRIVATE ${CMAKE_SOURCE_DIR})
  add_dependencies(tests_ui_wayland kiv_tools kiv_sample_app)
  target_compile_definitions(tests_ui_wayland PRIVATE
                             KIV_SAMPLE_APP="$<TARGET_FILE:kiv_sample_app>")
  set_target_properties(tests_ui_wayland PROPERTIES CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_SOURCE_DIR}/ui/with-weston.sh;${CMAKE_CURRENT_SOURCE_DIR}/ui/with-accessibility-bus.sh")
  gtest_discover_tests(tests_ui_wayland DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS wayland TIMEOUT 120)
endif()
# The window heard through a real screen reader (Orca, speech-dispatcher with null audio) on a
# private accessibility bus; it takes the keyboard, so it runs alone too.
add_executable(tests_ui_screen_reader ${CMAKE_CURRENT_SOURCE_DIR}/ui/screen_reader_tests.cc
               ${CMAKE_CURRENT_SOURCE_DIR}/background_threads_environment.cc)
target_link_libraries(tests_ui_screen_reader PRIVATE kiv_ui kiv_test_support GTest::gtest_main)
kiv_precompile_test_headers(tests_ui_screen_reader tests_ui)
target_include_directories(tests_ui_screen_reader PRIVATE ${CMAKE_SOURCE_DIR})
add_dependencies(tests_ui_screen_reader kiv_tools kiv_sample_app)
target_compile_definitions(tests_ui_screen_reader PRIVATE
                           KIV_SAMPLE_APP="$<TARGET_FILE:kiv_sample_app>")
# In a bundle of its own with the string catalog, in German: what is heard is the user's language.
set(reader_bundle "${CMAKE_BINARY_DIR}/Screen Reader Test.app/Contents")
set_target_properties(tests_ui_screen_reader PROPERTIES
                      RUNTIME_OUTPUT_DIRECTORY "${reader_bundle}/MacOS"
                      CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_SOURCE_DIR}/ui/with-screen-reader.sh")
add_custom_command(TARGET tests_ui_screen_reader POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory "${reader_bundle}/Resources"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
          "${CMAKE_SOURCE_DIR}/resources/installer-locales.json" "${reader_bundle}/Resources/"
  VERBATIM)
gtest_discover_tests(tests_ui_screen_reader DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS ui RUN_SERIAL TRUE TIMEOUT 120 ENVIRONMENT LANGUAGE=de)
