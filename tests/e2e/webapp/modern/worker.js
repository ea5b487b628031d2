// A module worker importing the page's module: both must be served with a JavaScript type.
import { answer } from "./module.js";
postMessage(answer);
