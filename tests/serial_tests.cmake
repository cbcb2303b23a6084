# Included by ctest after the discovered tests: the tests that must run with
# nothing beside them. The portal capture test asks the desktop again and
# again for a screen and waits for each new session's first frame; beside
# the whole suite a session once sent no frame in 8 s.
set_tests_properties("PortalCapture.RecordsTheOutputAndAsksOnlyOnce" PROPERTIES RUN_SERIAL TRUE)
