# The release tool is tested as a program; its bundles run the built installer's --self-test.
add_dependencies(tests_tools kiv-release kiv-office-installer)
target_compile_definitions(tests_tools PRIVATE KIV_RELEASE_TOOL="$<TARGET_FILE:kiv-release>")
