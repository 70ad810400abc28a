window.__razuvod.invoke("plugin:log|log", { level: 3, message: "smoke page loaded" });
