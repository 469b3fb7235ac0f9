user_pref("a", "open);
