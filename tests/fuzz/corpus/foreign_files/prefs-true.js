/* c */ user_pref("network.protocol-handler.warn-external.varlo", true);
user_pref("y", 'a\x41\u00e9');
# h
