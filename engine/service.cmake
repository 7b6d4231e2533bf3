# On Linux a program running as its user asks the tunnel service to start OpenVPN.
target_link_libraries(engine PUBLIC vpnservice_protocol)
