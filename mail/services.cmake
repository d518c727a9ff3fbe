# The IMAP service and the interface through which it asks for the account's sessions.
target_sources(tw_mail PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/IMAPService.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IMAPService.h
    ${CMAKE_CURRENT_LIST_DIR}/IdleWaits.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IdleWaits.h
    ${CMAKE_CURRENT_LIST_DIR}/MailSessionProvider.h
)
# The fetching work behind the IMAP service: new mail, reconciliation, bodies, folders, search.
target_sources(tw_mail PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/BodyBatches.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BodyBatches.h
    ${CMAKE_CURRENT_LIST_DIR}/FolderValidity.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FolderValidity.h
    ${CMAKE_CURRENT_LIST_DIR}/NewMailFetch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/NewMailFetch.h
    ${CMAKE_CURRENT_LIST_DIR}/ServerFolders.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ServerFolders.h
    ${CMAKE_CURRENT_LIST_DIR}/ServerMoves.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ServerMoves.h
    ${CMAKE_CURRENT_LIST_DIR}/ServerSearch.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ServerSearch.h
    ${CMAKE_CURRENT_LIST_DIR}/UidReconciliation.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UidReconciliation.h
)
