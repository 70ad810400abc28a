// Style sheets are imported for their side effect; the build gathers them into app.css.
declare module "*.css";
