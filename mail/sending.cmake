# Sending: the SMTP service, the append of sent mail to the server's Sent folder, and the
# interfaces through which it reaches the coordinator and the shell.
target_sources(tw_mail PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/ErrorSheetPresenter.h
    ${CMAKE_CURRENT_LIST_DIR}/SMTPService.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SMTPService.h
    ${CMAKE_CURRENT_LIST_DIR}/SMTPServiceCoordinator.h
    ${CMAKE_CURRENT_LIST_DIR}/SMTPServiceDelegate.h
    ${CMAKE_CURRENT_LIST_DIR}/SentFolderAppender.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SentFolderAppender.h
)
