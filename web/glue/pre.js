// Emscripten 3.1.6 writes its Node.js code for CommonJS; loaded as an ES module it finds
// `require` and `__dirname` here, handed over by vantrel.mjs (undefined outside Node).
var require = Module["nodeRequire"];
var __dirname = Module["nodeDirname"];
