// user_pref("network.protocol-handler.warn-external.varlo", true);
user_pref("x", true);
