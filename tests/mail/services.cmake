# The IMAP service against the private Dovecot in both namespace layouts, over a real store.
tw_add_test(tw_mail_services_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/IMAPServiceTest.cpp
    LIBS tw_mail tw_test_mailservers)
