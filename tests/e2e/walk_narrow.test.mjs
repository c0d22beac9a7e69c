// The walk (walk.mjs) at 320x568: the narrowest window, and the other languages' longest words.
import { walkAt } from './walk.mjs';

walkAt('320x568');
