# The turret model of the virtual launchers and the window that shows them.
# The model has no Qt, so tools that only replay reports need not pull it in.
add_library(korvel_turret_model STATIC ${CMAKE_CURRENT_LIST_DIR}/TurretModel.cpp)
target_include_directories(korvel_turret_model PUBLIC ${CMAKE_CURRENT_LIST_DIR})

add_library(korvel_turret_view STATIC ${CMAKE_CURRENT_LIST_DIR}/TurretView.cpp ${CMAKE_CURRENT_LIST_DIR}/TurretViewLayout.cpp)
target_link_libraries(korvel_turret_view PUBLIC korvel_turret_model Qt6::Widgets)
