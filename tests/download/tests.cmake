# Designated initializers leave members at their defaults on purpose in the scripted answers.
target_compile_options(tests_download PRIVATE -Wno-missing-field-initializers)
