# The end-to-end tests install signed sample bundles with the tool stand-ins.
add_dependencies(tests_app kiv_tools kiv_sample_app)
target_compile_definitions(tests_app PRIVATE KIV_SAMPLE_APP="$<TARGET_FILE:kiv_sample_app>")
