// Runs after the application's page has set up its close handling: tells the back-end that the
// page is ready through the one page event the back-end listens for.
window.__razuvod.emit("cancel_download_transcription_model");
