# The IMAP service and the interface through which it asks for the account's sessions.
target_sources(tw_mail PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/IMAPService.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IMAPService.h
    ${CMAKE_CURRENT_LIST_DIR}/MailSessionProvider.h
)
