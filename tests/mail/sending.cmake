# Sending against the private Postfix and Dovecot: delivery, the Sent copy and the failures.
tw_add_test(tw_mail_sending_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SMTPServiceTest.cpp
    LIBS tw_mail tw_test_mailservers Qt6::Network)
