# The end-to-end tests install signed sample bundles with the tool stand-ins.
add_dependencies(tests_app kiv_tools kiv_sample_app)
target_compile_definitions(tests_app PRIVATE KIV_SAMPLE_APP="$<TARGET_FILE:kiv_sample_app>")
# Runs the window as the installer does, routed to a test server, for the quit grace tests.
add_executable(quit_grace_driver ${CMAKE_CURRENT_LIST_DIR}/quit_grace_driver.cc)
target_link_libraries(quit_grace_driver PRIVATE kiv_app kiv_test_support)
add_dependencies(tests_app quit_grace_driver)
target_compile_definitions(tests_app PRIVATE
  KIV_QUIT_GRACE_DRIVER="$<TARGET_FILE:quit_grace_driver>")
# The installer's identity on the desktop, checked from outside with xprop, XQueryTree and
# AT-SPI, on a session bus of its own.
find_program(DBUS_RUN_SESSION dbus-run-session)
if(DBUS_RUN_SESSION)
  add_test(NAME window_identity
           COMMAND ${DBUS_RUN_SESSION} -- /usr/bin/python3
                   ${CMAKE_CURRENT_LIST_DIR}/window_identity_test.py "${KIV_BUNDLE}")
  set_tests_properties(window_identity PROPERTIES LABELS app TIMEOUT 120)
endif()
# The installer on a Wayland compositor (Weston, headless) with no X server, seen from outside:
# its windows as the compositor knows them, a screenshot, a second launch. Not in the sanitizer
# builds, which check the same code on X11.
if(DBUS_RUN_SESSION AND NOT KIV_SANITIZE)
  add_test(NAME wayland_window
           COMMAND ${CMAKE_SOURCE_DIR}/tests/ui/with-weston.sh
                   ${CMAKE_SOURCE_DIR}/tests/ui/with-accessibility-bus.sh /usr/bin/python3
                   ${CMAKE_CURRENT_LIST_DIR}/wayland_window_test.py "${KIV_BUNDLE}"
                   "${CMAKE_BINARY_DIR}/wayland-screenshots")
  set_tests_properties(wayland_window PROPERTIES LABELS "app;wayland" TIMEOUT 120)
endif()
